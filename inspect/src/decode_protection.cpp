// Content Encryption, Extended Content Encryption, Digital Signature and
// Content Branding: present, with their fields.
#include "decoders.h"
#include "keep.h"

namespace asf_inspect {

namespace {

// A 32-bit length and the bytes it counts.
bool counted32(ByteReader &reader, const char *length_field, const uint8_t *&data,
               uint32_t &length) {
    // The position is taken before the length is read, so that data running past the end is
    // reported at its length field. False means that one of the two reads failed, and the caller
    // must not use `data`.
    const uint64_t at = reader.position();
    return reader.u32(length_field, length) && reader.bytes(length_field, length, at, data);
}

}  // namespace

void decode_content_encryption(ByteReader &reader) {
    DecodeContext &context = reader.context();
    Protection &protection = context.model.protection;
    // Set before any read, so even a body that ends early marks the file as encrypted. Each field
    // is stored as soon as it is read, and those before a failure stay in the model.
    protection.content_encryption = true;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    if (!counted32(reader, "Secret_Data_Length", data, length)) return;
    // `data` and `length` are reused for the next field, so each value has to be kept before the
    // next counted32 call.
    protection.secret_data = keep_display_bytes(context, data, length);
    if (!counted32(reader, "Protection_Type_Length", data, length)) return;
    protection.protection_type = keep_ascii(context, data, length);
    if (!counted32(reader, "Key_ID_Length", data, length)) return;
    protection.key_id = keep_ascii(context, data, length);
    if (!counted32(reader, "License_URL_Length", data, length)) return;
    protection.license_url = keep_ascii(context, data, length);
    reader.finish();
}

void decode_extended_content_encryption(ByteReader &reader) {
    Protection &protection = reader.context().model.protection;
    // Presence is recorded first here too: a Data_Size that cannot be met leaves the flag set and
    // extended_data as it was.
    protection.extended_content_encryption = true;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    if (!counted32(reader, "Data_Size", data, length)) return;
    protection.extended_data = keep_display_bytes(reader.context(), data, length);
    reader.finish();
}

void decode_digital_signature(ByteReader &reader) {
    Protection &protection = reader.context().model.protection;
    protection.digital_signature = true;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    // The data is read only if the type was; the type goes directly into the model and stays there
    // when the data fails.
    if (!reader.u32("Signature_Type", protection.signature_type) ||
        !counted32(reader, "Signature_Data_Length", data, length))
        return;
    protection.signature_data = keep_display_bytes(reader.context(), data, length);
    reader.finish();
}

// The fields are gathered in a local object and nested, without early returns, so that the last
// line stores whatever was read. A body that breaks off after the image still gives a branding
// with that image, but finish is called only when both URLs were read.
void decode_content_branding(ByteReader &reader) {
    DecodeContext &context = reader.context();
    ContentBranding branding;
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    reader.u32("Banner_Image_Type", branding.banner_image_type);
    if (counted32(reader, "Banner_Image_Data_Size", data, length)) {
        // Without keep_pictures only the size is kept: an image of 5000 bytes becomes a Blob with
        // no bytes and size 5000. Otherwise it is asked for without a display limit.
        branding.banner_image = context.options.keep_pictures
                                    ? keep_bytes(context, data, length, UINT64_MAX)
                                    : Blob{{}, length};
        if (counted32(reader, "Banner_Image_URL_Length", data, length)) {
            branding.banner_url = keep_ascii(context, data, length);
            if (counted32(reader, "Copyright_URL_Length", data, length)) {
                branding.copyright_url = keep_ascii(context, data, length);
                reader.finish();
            }
        }
    }
    context.model.branding = std::move(branding);
}

}  // namespace asf_inspect
