/*
 * Copies text and bytes out of an object body into values for the model, each paid for from one
 * memory budget. The keep functions first cap a value, then charge for what is left, and give back
 * no content when refused, though Text and Blob still carry the true size. The budget is touched
 * only through charge, which also copies its state into the model.
 */
#include "keep.h"

#include <algorithm>

#include "text/text.h"

namespace asf_inspect {

bool charge(DecodeContext &context, uint64_t bytes) {
    if (context.budget.charge(bytes)) {
        context.model.memory_used = context.budget.used();
        return true;
    }
    context.model.budget_exhausted = true;
    return false;
}

bool admit_record(DecodeContext &context, uint64_t record_bytes) {
    if (charge(context, 2 * record_bytes)) return true;
    context.model.records_not_kept++;
    return false;
}

Text keep_utf16(DecodeContext &context, const uint8_t *bytes, uint64_t length) {
    Text text;
    text.size = length;
    bool cut = false;
    std::string utf8 = utf16le_to_utf8(bytes, (std::size_t)length, context.options.max_text_chars,
                                       &cut);
    if (charge(context, utf8.size())) {
        text.utf8 = std::move(utf8);
        text.cut = cut;
    } else {
        // With the text refused, anything that would have been shown counts as cut; empty input
        // does not.
        text.cut = !utf8.empty() || cut;
    }
    return text;
}

std::string keep_ascii(DecodeContext &context, const uint8_t *bytes, uint64_t length) {
    std::string text =
        ascii_text(bytes, (std::size_t)std::min<uint64_t>(length, context.options.max_text_chars));
    if (!charge(context, text.size())) return {};
    return text;
}

Blob keep_bytes(DecodeContext &context, const uint8_t *bytes, uint64_t length, uint64_t cap) {
    Blob blob;
    blob.size = length;
    const uint64_t wanted = std::min(length, cap);
    // Charging comes before the copy, so a refused value is never allocated.
    if (wanted > 0 && charge(context, wanted)) blob.bytes.assign(bytes, bytes + wanted);
    return blob;
}

Blob keep_display_bytes(DecodeContext &context, const uint8_t *bytes, uint64_t length) {
    return keep_bytes(context, bytes, length, context.options.max_bytes_value);
}

}  // namespace asf_inspect
