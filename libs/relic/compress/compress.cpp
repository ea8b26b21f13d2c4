#include "relic/compress/compress.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::compress {

namespace {

constexpr uint8_t MAGIC0 = 0x1F;
constexpr uint8_t MAGIC1 = 0x9D;
constexpr uint8_t WIDTH_BITS = 0x1F;
constexpr uint8_t RESERVED_BITS = 0x60;
constexpr uint8_t BLOCK_MODE = 0x80;
constexpr uint32_t FIRST_WIDTH = 9;
constexpr uint32_t MAX_WIDTH = 16;
constexpr uint32_t CLEAR = 256;
// Without block mode no code of at most 16 bits can be CLEAR.
constexpr uint32_t NO_CLEAR = 1u << 17;
constexpr size_t INPUT_BUFFER = 8192;

Error bad_data() { return Error::corrupt("bad .Z data"); }
Error not_z() { return Error::corrupt("not a .Z stream"); }

// An 8 KiB read-ahead over the shared source, so that groups of at most 16 bytes cost no lock each.
class BufferedInput {
public:
    explicit BufferedInput(SharedSource source) : source_(std::move(source)), buffer_(INPUT_BUFFER) {}

    // Up to out.size() bytes; fewer only where the input ends.
    Result<size_t> read_full(std::span<uint8_t> out) {
        size_t done = 0;
        while (done < out.size()) {
            if (pos_ == len_) {
                auto got = source_.read_at(offset_, buffer_);
                if (!got) return std::unexpected(Error::from_io(got.error()));
                if (*got == 0) break;
                offset_ += *got;
                pos_ = 0;
                len_ = *got;
            }
            const size_t n = std::min(out.size() - done, len_ - pos_);
            std::copy_n(buffer_.begin() + ptrdiff_t(pos_), n, out.begin() + ptrdiff_t(done));
            pos_ += n;
            done += n;
        }
        return done;
    }

private:
    SharedSource source_;
    std::vector<uint8_t> buffer_;
    uint64_t offset_ = 0;
    size_t pos_ = 0;
    size_t len_ = 0;
};

// Codes come in groups of n_bits bytes (eight codes of the current width); the classic tool
// starts a fresh group at every width change and after every CLEAR.
class CodeGroups {
public:
    explicit CodeGroups(BufferedInput& input) : input_(input) {}

    // The next code of the given width, or nothing once the data has ended.
    Result<std::optional<uint32_t>> next(uint32_t width) {
        if (pos_ >= valid_) {
            if (auto filled = fill(width); !filled) return std::unexpected(filled.error());
        }
        if (pos_ + width > valid_) return std::nullopt;
        const size_t byte = pos_ / 8;
        const uint32_t window = uint32_t(group_[byte]) | uint32_t(group_[byte + 1]) << 8 | uint32_t(group_[byte + 2]) << 16;
        pos_ += width;
        return (window >> ((pos_ - width) % 8)) & ((1u << width) - 1);
    }

    // Drops what is left of the current group.
    void discard_rest() { pos_ = valid_; }

    // Starts a fresh group of the given byte count; gives the bytes read.
    Result<size_t> fill(size_t bytes) {
        group_.fill(0);
        auto got = input_.read_full(std::span(group_).first(bytes));
        if (!got) return std::unexpected(got.error());
        valid_ = 8 * *got;
        pos_ = 0;
        return *got;
    }

private:
    BufferedInput& input_;
    std::array<uint8_t, 20> group_{};
    size_t pos_ = 0;
    size_t valid_ = 0;
};

class ZArchive final : public Archive {
public:
    explicit ZArchive(SharedSource source, uint8_t flags) : source_(std::move(source)) {
        Entry entry;
        entry.name = "data";
        entry.packed_size = source_.len();
        entry.method = "LZW:" + std::to_string(flags & WIDTH_BITS);
        entries_.push_back(std::move(entry));
        info_.format_name = "Z";
        info_.physical_size = source_.len();
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override;

private:
    SharedSource source_;
    std::vector<Entry> entries_;
    ArchiveInfo info_;
};

Result<uint64_t> ZArchive::extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) {
    if (index != 0) return std::unexpected(index_out_of_range(index));
    BufferedInput input(source_);
    uint8_t header[3];
    auto got = input.read_full(header);
    if (!got) return std::unexpected(got.error());
    if (*got < 3 || header[0] != MAGIC0 || header[1] != MAGIC1) return std::unexpected(not_z());
    const uint32_t max_bits = header[2] & WIDTH_BITS;
    if ((header[2] & RESERVED_BITS) || max_bits < FIRST_WIDTH || max_bits > MAX_WIDTH) return std::unexpected(bad_data());
    const bool block_mode = header[2] & BLOCK_MODE;
    const uint32_t table_size = 1u << max_bits;

    std::vector<uint16_t> prefix(table_size + 1);
    std::vector<uint8_t> suffix(table_size + 1);
    std::vector<uint8_t> stack(table_size + 1);
    const uint32_t clear = block_mode ? CLEAR : NO_CLEAR;
    const uint32_t first_free = block_mode ? CLEAR + 1 : CLEAR;
    uint32_t n_bits = FIRST_WIDTH;
    uint32_t free = first_free;
    bool pending = false;

    util::ProgressWriter out(sink, progress);
    std::vector<uint8_t> output;
    output.reserve(util::COPY_CHUNK + table_size + 1);
    CodeGroups groups(input);
    for (;;) {
        auto next = groups.next(n_bits);
        if (!next) return std::unexpected(next.error());
        if (!*next) break;
        uint32_t code = **next;
        if (code >= free) return std::unexpected(bad_data());
        if (code == clear) {
            // After a CLEAR the next code starts a fresh group of 9-bit codes; CLEARs may repeat.
            bool ended = false;
            do {
                auto filled = groups.fill(FIRST_WIDTH);
                if (!filled) return std::unexpected(filled.error());
                if (*filled < 2) {
                    ended = true;
                    break;
                }
                code = **groups.next(FIRST_WIDTH);
                if (code > CLEAR) return std::unexpected(bad_data());
            } while (code == CLEAR);
            if (ended) break;
            n_bits = FIRST_WIDTH;
            free = first_free;
            pending = false;
        }
        // The string of the code: its first byte, then the suffixes stacked while following prefixes.
        size_t depth = 0;
        uint32_t link = code;
        while (link >= 256) {
            stack[depth++] = suffix[link];
            link = prefix[link];
        }
        const uint8_t first = uint8_t(link);
        if (pending) {
            suffix[free - 1] = first;
            // A code used right after its definition ends with its own first byte.
            if (code == free - 1) stack[0] = first;
        }
        output.push_back(first);
        for (size_t i = depth; i > 0; --i) output.push_back(stack[i - 1]);
        if (output.size() >= util::COPY_CHUNK) {
            if (auto w = out.write(output); !w) return std::unexpected(Error::from_io(w.error()));
            output.clear();
        }
        if (free < table_size) {
            prefix[free] = uint16_t(code);
            pending = true;
            if (free >= (1u << n_bits) && n_bits < max_bits) {
                ++n_bits;
                groups.discard_rest();
            }
            ++free;
        } else {
            pending = false;
        }
    }
    if (auto w = out.write(output); !w) return std::unexpected(Error::from_io(w.error()));
    return out.written();
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    uint8_t header[3];
    auto got = source.read_at(0, header);
    if (!got) return std::unexpected(Error::from_io(got.error()));
    if (*got < 3 || header[0] != MAGIC0 || header[1] != MAGIC1 || (header[2] & RESERVED_BITS))
        return std::unexpected(not_z());
    return std::make_unique<ZArchive>(std::move(source), header[2]);
}

}  // namespace relic::compress
