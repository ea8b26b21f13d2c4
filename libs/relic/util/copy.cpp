#include "relic/util/copy.hpp"

#include <algorithm>
#include <vector>

#include "codecs/try.hpp"

namespace relic::util {

namespace {

std::vector<uint8_t> chunk_buffer(uint64_t total) { return std::vector<uint8_t>(size_t(std::clamp<uint64_t>(total, 1, COPY_CHUNK)), 0); }

std::unexpected<Error> short_input() { return std::unexpected(Error::corrupt("unexpected end of data")); }

// One read of a plain stream, repeating interrupted calls.
Result<size_t> read_some(codecs::io::Reader& stream, std::span<uint8_t> out) {
    for (;;) {
        auto n = stream.read(out);
        if (n) return *n;
        if (n.error().kind() != codecs::io::IoKind::Interrupted) return std::unexpected(Error::from_io(n.error()));
    }
}

// Drives a chunked loop: asks for the next piece, the smaller of the buffer and what is owed, after
// the cancellation check, until total bytes went through step.
template <class Step>
Result<uint64_t> chunked(uint64_t total, Progress& progress, std::vector<uint8_t>& buffer, Step step) {
    uint64_t done = 0;
    while (done < total) {
        if (!progress.keep_going()) return std::unexpected(Error::cancelled());
        auto want = std::span<uint8_t>(buffer).first(size_t(std::min<uint64_t>(buffer.size(), total - done)));
        auto n = step(done, want);
        if (!n) return std::unexpected(std::move(n.error()));
        done += *n;
    }
    return done;
}

Result<void> write_chunk(codecs::io::Writer& writer, std::span<const uint8_t> bytes) {
    if (auto w = writer.write(bytes); !w) return std::unexpected(Error::from_io(w.error()));
    return {};
}

}  // namespace

Result<uint64_t> copy_range(const SharedSource& source, uint64_t offset, uint64_t size, codecs::io::Writer& writer,
                            Progress& progress) {
    auto buffer = chunk_buffer(size);
    uint64_t done = 0;
    // Runs the source stores are copied a buffer at a time; holes it knows of go to the writer as
    // zero runs, which a file on disk keeps as holes.
    while (done < size) {
        if (!progress.keep_going()) return std::unexpected(Error::cancelled());
        auto run = source.extent_at(offset + done, size - done);
        if (!run) return std::unexpected(Error::from_io(run.error()));
        if (run->zeros && run->length > 0) {
            if (auto w = writer.write_zeros(run->length); !w) return std::unexpected(Error::from_io(w.error()));
            done += run->length;
            continue;
        }
        // An empty run (past the source's end) is read, which reports the short input.
        const uint64_t stored_end = done + std::max<uint64_t>(run->length, 1);
        auto copied = chunked(stored_end - done, progress, buffer, [&](uint64_t from, std::span<uint8_t> want) -> Result<size_t> {
            auto n = source.read_at(offset + done + from, want);
            if (!n) return std::unexpected(Error::from_io(n.error()));
            if (*n == 0) return short_input();
            ZK_CHECK(write_chunk(writer, want.first(*n)));
            return *n;
        });
        if (!copied) return std::unexpected(std::move(copied.error()));
        done = stored_end;
    }
    return done;
}

Result<uint64_t> copy_exact(codecs::io::Reader& stream, uint64_t size, codecs::io::Writer& writer,
                            Progress& progress) {
    auto buffer = chunk_buffer(size);
    return chunked(size, progress, buffer, [&](uint64_t, std::span<uint8_t> want) -> Result<size_t> {
        ZK_TRY(n, read_some(stream, want));
        if (n == 0) return short_input();
        ZK_CHECK(write_chunk(writer, want.first(n)));
        return n;
    });
}

Result<uint64_t> copy_reader(codecs::io::Reader& stream, codecs::io::Writer& writer, Progress& progress) {
    std::vector<uint8_t> buffer(COPY_CHUNK);
    uint64_t total = 0;
    for (;;) {
        if (!progress.keep_going()) return std::unexpected(Error::cancelled());
        ZK_TRY(n, read_some(stream, buffer));
        if (n == 0) return total;
        ZK_CHECK(write_chunk(writer, std::span(buffer).first(n)));
        total += n;
    }
}

Result<void> skip_bytes(codecs::io::Reader& stream, uint64_t n, Progress& progress) {
    auto buffer = chunk_buffer(n);
    auto skipped = chunked(n, progress, buffer, [&](uint64_t, std::span<uint8_t> want) -> Result<size_t> {
        ZK_TRY(got, read_some(stream, want));
        if (got == 0) return short_input();
        return got;
    });
    if (!skipped) return std::unexpected(std::move(skipped.error()));
    return {};
}

}  // namespace relic::util
