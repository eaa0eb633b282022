// What the decoders keep of a body, charged to the memory budget: text capped
// for display, bytes capped or whole, records admitted one by one as they are
// met (never reserved by a declared count).
#ifndef ASF_INSPECT_KEEP_H
#define ASF_INSPECT_KEEP_H

#include <cstdint>
#include <string>

#include "decode.h"

namespace asf_inspect {

// Charges `bytes`; when the budget refuses, the model says some value was cut.
bool charge(DecodeContext &context, uint64_t bytes);

// A record of `record_bytes` about to be kept; false (and counted as not kept)
// when the budget refuses it. Twice the size: a vector may hold twice its count.
bool admit_record(DecodeContext &context, uint64_t record_bytes);

// UTF-16LE text, at most Options::max_text_chars units, with its true size.
Text keep_utf16(DecodeContext &context, const uint8_t *bytes, uint64_t length);
// ASCII text (a URL, a key ID), capped alike.
std::string keep_ascii(DecodeContext &context, const uint8_t *bytes, uint64_t length);
// Bytes, at most `cap` of them (and what the budget allows), with the true size.
Blob keep_bytes(DecodeContext &context, const uint8_t *bytes, uint64_t length, uint64_t cap);
// A value shown to people: at most Options::max_bytes_value bytes.
Blob keep_display_bytes(DecodeContext &context, const uint8_t *bytes, uint64_t length);

}  // namespace asf_inspect

#endif
