// The tar record walk over arbitrary bytes, seekable and streamed, reading each record's data
// (sparse files expanded) up to a bound.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arkiv/backend/tar/names.hpp"
#include "arkiv/backend/tar/records.hpp"
#include "fuzz_target.hpp"

namespace {

// The input as a plain reader, so the walk takes its buffered, non-seeking path.
class StreamOnly final : public codecs::io::Reader {
public:
    explicit StreamOnly(std::span<const uint8_t> data) : inner_(data) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override { return inner_.read(out.first(std::min<size_t>(out.size(), 777))); }

private:
    codecs::io::MemoryReader inner_;
};

void walk(std::unique_ptr<codecs::io::Reader> input, bool seekable) {
    arkiv::backend::tar::RecordReader records(std::move(input), seekable);
    std::vector<uint8_t> buf(65536);
    for (int n = 0; n < 10000; ++n) {
        auto rec = records.next();
        if (!rec || !*rec) return;
        (void)arkiv::backend::tar::normalize_name((*rec)->path);
        if ((*rec)->data_offset > (*rec)->data_offset + (*rec)->stored_size) __builtin_trap();
        uint64_t read = 0;
        // Holes of a hostile sparse map may claim any size; a little of it shows the expansion works.
        while (read < (256u << 10)) {
            auto got = records.data().read(buf);
            if (!got || *got == 0) break;
            read += *got;
        }
        if (read > (*rec)->size) __builtin_trap();
    }
}

}  // namespace

FUZZ_TARGET(fuzz_tar_headers) {
    std::span<const uint8_t> bytes(data, size);
    walk(std::make_unique<codecs::io::MemoryReader>(bytes), true);
    walk(std::make_unique<StreamOnly>(bytes), false);
    return 0;
}
