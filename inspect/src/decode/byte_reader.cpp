/*
 * Turns a kept object body into typed values, one field after another. The public reads first ask
 * take() whether the bytes are there; it moves nothing itself, so the position advances only after
 * a check has passed. A failed check files a decode problem at an input offset and latches
 * failed_, which makes later reads return false without filing more.
 */
#include "byte_reader.h"

#include <utility>

#include "keep.h"

namespace asf_inspect {

namespace {

std::string bytes_text(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace

// Body and context are held by reference, so both must outlive the reader.
ByteReader::ByteReader(const ObjectBody &body, DecodeContext &context, std::string object)
    : body_(body), context_(context), object_(std::move(object)) {}

ByteReader::ByteReader(const ObjectBody &body, DecodeContext &context, std::string object,
                       std::string end_name)
    : body_(body), context_(context), object_(std::move(object)),
      end_name_(std::move(end_name)) {}

// The position is relative to the body and becomes an input offset here. Reporting does not latch
// failed_, so a decoder can report a bad value and read on.
void ByteReader::problem(const char *field, uint64_t position, const std::string &message) {
    // Problems are kept like any record: a hostile body cannot grow the list past the budget.
    if (!admit_record(context_, sizeof(DecodeProblem) + object_.size() + message.size())) return;
    context_.problem(object_, field, body_.at(position), message);
}

// Relies on position_ <= kept <= size: lengths are compared with what remains, because adding an
// untrusted length to the position could wrap.
bool ByteReader::take(const char *field, uint64_t length, uint64_t field_position,
                      bool is_length, uint64_t declared) {
    if (failed_) return false;
    const uint64_t left = body_.size - position_;
    if (length > left) {
        failed_ = true;
        if (is_length)
            problem(field, field_position,
                    std::string(field) + " " + std::to_string(declared) +
                         " runs past " + end_name_ + " (" + bytes_text(left) + " left)");
        else
            problem(field, field_position,
                    std::string(field) + " (" + bytes_text(length) + ") runs past " +
                        end_name_ + " (" + bytes_text(left) + " left)");
        return false;
    }
    // The field fits the declared size but not the kept prefix. With size 100, kept 60 and
    // position 58, a u32 has 42 bytes left but only 2 kept.
    if (length > body_.kept - position_) {
        failed_ = true;
        // Shows afterwards whether the problem was really added; otherwise the flag would land on
        // an older entry.
        const std::size_t listed = context_.model.problems.size();
        problem(field, position_,
                "only the first " + std::to_string(body_.kept) + " of " +
                    std::to_string(body_.size) + " body bytes were kept: the " +
                    bytes_text(body_.size - body_.kept) + " after them are not decoded");
        // With the budget spent the problem is counted, not listed.
        if (context_.model.problems.size() > listed) context_.model.problems.back().budget = true;
        return false;
    }
    return true;
}

// Does no checking, so take() must have passed for the same width. The cast comes before the shift
// because a byte promotes to int, too narrow for shifts up to 56. Bytes 61 01 give 0x0161.
uint64_t ByteReader::little_endian(unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; i++) value |= (uint64_t)body_.body[position_ + i] << (8 * i);
    position_ += width;
    return value;
}

bool ByteReader::u8(const char *field, uint8_t &value) {
    if (!take(field, 1, position_, false, 0)) return false;
    value = (uint8_t)little_endian(1);
    return true;
}

bool ByteReader::u16(const char *field, uint16_t &value) {
    if (!take(field, 2, position_, false, 0)) return false;
    value = (uint16_t)little_endian(2);
    return true;
}

bool ByteReader::u32(const char *field, uint32_t &value) {
    if (!take(field, 4, position_, false, 0)) return false;
    value = (uint32_t)little_endian(4);
    return true;
}

bool ByteReader::u64(const char *field, uint64_t &value) {
    if (!take(field, 8, position_, false, 0)) return false;
    value = little_endian(8);
    return true;
}

bool ByteReader::guid(const char *field, Guid &value) {
    if (!take(field, 16, position_, false, 0)) return false;
    for (std::size_t i = 0; i < 16; i++) value[i] = body_.body[position_ + i];
    position_ += 16;
    return true;
}

// A failure is reported at the length field, not at the data, since the length is the suspect
// value.
bool ByteReader::bytes(const char *length_field, uint64_t length, uint64_t length_offset,
                       const uint8_t *&data) {
    if (!take(length_field, length, length_offset, true, length)) return false;
    data = body_.body + position_;
    position_ += length;
    return true;
}

// A count of 5 with unit 2 takes 10 bytes, while an overrun message quotes the stored 5. A count
// of 0 succeeds with no data.
bool ByteReader::counted(const char *length_field, unsigned width, uint64_t unit,
                         const uint8_t *&data, uint64_t &length) {
    const uint64_t at = position_;
    if (!take(length_field, width, position_, false, 0)) return false;
    const uint64_t count = little_endian(width);
    length = count * unit;
    if (!take(length_field, length, at, true, count)) return false;
    data = body_.body + position_;
    position_ += length;
    return true;
}

bool ByteReader::fixed(const char *field, uint64_t length, const uint8_t *&data) {
    if (!take(field, length, position_, false, 0)) return false;
    data = body_.body + position_;
    position_ += length;
    return true;
}

// Silent after a failure or stop(), where leftover bytes are expected.
void ByteReader::finish() {
    if (failed_ || position_ == body_.size) return;
    problem("Size", position_,
            "the fields end " + bytes_text(body_.size - position_) + " before " + end_name_);
}

}  // namespace asf_inspect
