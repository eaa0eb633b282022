// The bytes a batch's records were copied or joined into (media objects, a
// payload that straddled input blocks). Python's views of the records' data
// keep it alive (source.h, ArenaRef); it is written again only once none does.
// Grows without setting the new bytes: a media object's room is made before
// its bytes are joined into it (batch_store.h).
#ifndef ASF_DEMUX_PY_ARENA_H
#define ASF_DEMUX_PY_ARENA_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace asf_demux_py {

class Arena {
public:
    uint8_t *data() { return bytes_.get(); }
    const uint8_t *data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }

    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[capacity]);
        if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
        bytes_ = std::move(bigger);
        capacity_ = capacity;
    }
    // The bytes past the old size are not set.
    void resize(std::size_t size) {
        if (size > capacity_) reserve(std::max(size, 2 * capacity_));
        size_ = size;
    }
    void append(const uint8_t *bytes, std::size_t length) {
        const std::size_t at = size_;
        resize(size_ + length);
        if (length > 0) std::memcpy(bytes_.get() + at, bytes, length);
    }
    void assign(const uint8_t *bytes, std::size_t length) {
        clear();
        append(bytes, length);
    }

private:
    std::unique_ptr<uint8_t[]> bytes_;
    std::size_t size_ = 0, capacity_ = 0;
};

}  // namespace asf_demux_py

#endif
