// Content Encryption, Extended Content Encryption, Digital Signature and
// Content Branding: present, with their fields.
#include "decoders.h"
#include "keep.h"

namespace asf_inspect {


void decode_content_encryption(ByteReader &reader) {
    DecodeContext &context = reader.context();
    Protection &protection = context.model.protection;
    // Set before any field is read, so that a damaged object is still reported as present.
    protection.content_encryption = true;
    const uint8_t *data = nullptr;
    uint64_t length = 0;
    // The four values lie one after another, each behind its own length, so one that cannot be
    // read leaves no way to find the next. The method then returns, and the values already stored
    // in the model stay.
    if (!reader.counted("Secret_Data_Length", 4, 1, data, length)) return;
    protection.secret_data = keep_display_bytes(context, data, length);
    if (!reader.counted("Protection_Type_Length", 4, 1, data, length)) return;
    protection.protection_type = keep_ascii(context, data, length);
    if (!reader.counted("Key_ID_Length", 4, 1, data, length)) return;
    protection.key_id = keep_ascii(context, data, length);
    if (!reader.counted("License_URL_Length", 4, 1, data, length)) return;
    protection.license_url = keep_ascii(context, data, length);
    reader.finish();
}

void decode_extended_content_encryption(ByteReader &reader) {
    Protection &protection = reader.context().model.protection;
    // The presence flag again comes first and holds even if the data cannot be read.
    protection.extended_content_encryption = true;
    const uint8_t *data = nullptr;
    uint64_t length = 0;
    if (!reader.counted("Data_Size", 4, 1, data, length)) return;
    protection.extended_data = keep_display_bytes(reader.context(), data, length);
    reader.finish();
}

void decode_digital_signature(ByteReader &reader) {
    Protection &protection = reader.context().model.protection;
    protection.digital_signature = true;
    const uint8_t *data = nullptr;
    uint64_t length = 0;
    // The signature data is kept only when both the type and the counted data could be read; the
    // presence flag above does not depend on either.
    if (!reader.u32("Signature_Type", protection.signature_type) ||
        !reader.counted("Signature_Data_Length", 4, 1, data, length))
        return;
    protection.signature_data = keep_display_bytes(reader.context(), data, length);
    reader.finish();
}

void decode_content_branding(ByteReader &reader) {
    DecodeContext &context = reader.context();
    ContentBranding branding;
    const uint8_t *data = nullptr;
    uint64_t length = 0;
    reader.u32("Banner_Image_Type", branding.banner_image_type);
    if (reader.counted("Banner_Image_Data_Size", 4, 1, data, length)) {
        // The picture is kept whole, limited only by the budget, as a picture cut for display
        // would be of no use. With keep_pictures off, the Blob records the size and holds no
        // bytes.
        branding.banner_image = context.options.keep_pictures
                                    ? keep_bytes(context, data, length, UINT64_MAX)
                                    : Blob{{}, length};
        if (reader.counted("Banner_Image_URL_Length", 4, 1, data, length)) {
            branding.banner_url = keep_ascii(context, data, length);
            if (reader.counted("Copyright_URL_Length", 4, 1, data, length)) {
                branding.copyright_url = keep_ascii(context, data, length);
                reader.finish();
            }
        }
    }
    // Reached on failure too: the fields read before a bad length are stored, and the later ones
    // keep their initial values.
    context.model.branding = std::move(branding);
}

}  // namespace asf_inspect
