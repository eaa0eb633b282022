// Sinks that are no file: the caller's own, lent to a writer.
#include <memory>
#include <string>

#include "asf_write/output_file.h"
#include "asf_write/write.h"

namespace asf_write {

namespace {

// The caller's sink, lent to a writer: what the writer does to it goes
// through, but the sink stays the caller's.
class Lent : public Sink {
public:
    explicit Lent(Sink &sink) : sink_(sink) {}
    bool write(const void *bytes, std::size_t length) override { return sink_.write(bytes, length); }
    bool seek(uint64_t position) override { return sink_.seek(position); }
    uint64_t position() const override { return sink_.position(); }
    bool seekable() const override { return sink_.seekable(); }
    bool flush() override { return sink_.flush(); }
    int64_t read_at(uint64_t position, uint8_t *buffer, std::size_t capacity) override {
        return sink_.read_at(position, buffer, capacity);
    }
    uint64_t sent() const override { return sink_.sent(); }
    bool commit() override { return sink_.commit(); }
    const std::string &error() const override { return sink_.error(); }
    std::string name() const override { return sink_.name(); }

private:
    Sink &sink_;
};

}  // namespace

OpenSink open_only(Sink &sink) {
    auto opened = std::make_shared<bool>(false);
    return [&sink, opened](const std::string &path, std::string &error) -> std::unique_ptr<Sink> {
        if (*opened) {
            error = path + ": this output is written to one sink only";
            return nullptr;
        }
        *opened = true;
        return std::make_unique<Lent>(sink);
    };
}

}  // namespace asf_write
