// The one reader of little-endian fields inside an object body kept by the
// pass. Every read is checked against the body's declared size (a violation is
// a decode problem of the file) and against the bytes kept (a prefix only: the
// records past it are left, and said so once). After the first failure every
// read fails, so a decoder stops where the body stops making sense and keeps
// what it decoded before.
#ifndef ASF_INSPECT_BYTE_READER_H
#define ASF_INSPECT_BYTE_READER_H

#include <cstdint>
#include <string>

#include "decode.h"

namespace asf_inspect {

class ByteReader {
public:
    ByteReader(const ObjectBody &body, DecodeContext &context, std::string object);
    // A reader over a field that has fields of its own (Type-Specific Data,
    // Error Correction Data, an embedded object): its lengths are checked
    // against `field`'s end, and problems name the enclosing object.
    ByteReader(const ObjectBody &body, DecodeContext &context, std::string object,
               std::string end_name);

    bool u8(const char *field, uint8_t &value);
    bool u16(const char *field, uint16_t &value);
    bool u32(const char *field, uint32_t &value);
    bool u64(const char *field, uint64_t &value);
    bool guid(const char *field, Guid &value);
    // `length` bytes of a field whose length was given by `length_field`, read
    // just before at `length_offset` (a body position). On success `data`
    // points at them and the reader is past them.
    bool bytes(const char *length_field, uint64_t length, uint64_t length_offset,
               const uint8_t *&data);
    // A length field of `width` bytes (1, 2 or 4) and the bytes it counts, at
    // `unit` bytes per count (2 for lengths given in UTF-16 characters).
    bool counted(const char *length_field, unsigned width, uint64_t unit, const uint8_t *&data,
                 uint64_t &length);
    // Fixed-size bytes (a field with no length of its own).
    bool fixed(const char *field, uint64_t length, const uint8_t *&data);

    // Reports a field whose value breaks a rule of its object.
    void problem(const char *field, uint64_t position, const std::string &message);
    // At the end of a decoder: bytes of the body that no field took.
    void finish();
    // The decoder stopped early on purpose (the memory budget): nothing more is said.
    void stop() { failed_ = true; }

    // The body of a field read with bytes() or fixed(), for a reader of its own.
    ObjectBody field_body(const uint8_t *data, uint64_t length) const {
        ObjectBody field = body_;
        field.body = data;
        field.kept = field.size = length;
        field.offset = body_.at((uint64_t)(data - body_.body)) - 24;
        return field;
    }

    bool ok() const { return !failed_; }
    uint64_t position() const { return position_; }
    uint64_t left() const { return body_.size - position_; }
    const ObjectBody &body() const { return body_; }
    DecodeContext &context() { return context_; }
    const std::string &object() const { return object_; }

private:
    bool take(const char *field, uint64_t length, uint64_t field_position, bool is_length,
              uint64_t declared);
    uint64_t little_endian(unsigned width);

    const ObjectBody &body_;
    DecodeContext &context_;
    std::string object_;
    std::string end_name_ = "the object's end";
    uint64_t position_ = 0;
    bool failed_ = false;
};

}  // namespace asf_inspect

#endif
