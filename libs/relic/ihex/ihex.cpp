/*
 * Parses an Intel HEX text into memory regions and offers each region as an archive entry. open()
 * loads the text and hands it to a parser, which checks one record after another until the end
 * record. Data records are placed at the current base plus their own address, and they extend the
 * last region or begin a new one. The finished regions move into the archive, so extraction is a
 * plain write from memory. Any malformed record makes the whole open fail.
 */
#include "relic/ihex/ihex.hpp"

#include <optional>
#include <string>
#include <vector>

namespace relic::ihex {

namespace {

constexpr uint64_t LARGEST_TEXT = uint64_t(1) << 30;
// Whitespace allowed between two records: a line end, perhaps indented.
constexpr size_t MOST_WHITESPACE = 17;

enum RecordType : uint8_t {
    DATA = 0,
    END_OF_FILE = 1,
    EXTENDED_SEGMENT = 2,
    START_SEGMENT = 3,
    EXTENDED_LINEAR = 4,
    START_LINEAR = 5,
};

Error bad_record() { return Error::corrupt("bad Intel HEX record"); }

// One run of contiguous bytes; start is the address of the first.
struct Region {
    std::vector<uint8_t> data;
    uint32_t start = 0;
};

std::optional<uint8_t> hex_digit(uint8_t c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    return std::nullopt;
}

bool is_space(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

class IhexArchive final : public Archive {
public:
    IhexArchive(std::vector<Region> regions, uint64_t physical_size) : regions_(std::move(regions)) {
        // Entries are made in region order, so one index serves both vectors.
        for (size_t i = 0; i < regions_.size(); ++i) {
            Entry e;
            // A single region takes the name the caller gives nameless entries (the file's stem).
            if (regions_.size() > 1) e.name = std::to_string(i);
            e.size = regions_[i].data.size();
            entries_.push_back(std::move(e));
        }
        info_.format_name = "IHex";
        info_.physical_size = physical_size;
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= regions_.size()) return std::unexpected(index_out_of_range(index));
        const auto& data = regions_[index].data;
        if (auto w = sink.write(data); !w) return std::unexpected(Error::from_io(w.error()));
        if (!progress.advance(data.size())) return std::unexpected(Error::cancelled());
        return data.size();
    }

private:
    std::vector<Region> regions_;
    std::vector<Entry> entries_;
    ArchiveInfo info_;
};

// Walks the records of the text, checking each one and joining data records into regions.
class Parser {
public:
    // The parser only views the text, which must outlive it. Regions hold copies, so the archive
    // does not depend on the text.
    explicit Parser(std::span<const uint8_t> text) : text_(text) {}

    Result<std::unique_ptr<Archive>> run() {
        if (text_.empty() || text_[0] != ':') return std::unexpected(Error::corrupt("not an Intel HEX file"));
        for (;;) {
            auto record = read_record();
            if (!record) return std::unexpected(record.error());
            if (*record == END_OF_FILE) break;
            if (auto next = to_next_record(); !next) return std::unexpected(next.error());
        }
        while (pos_ < text_.size() && (text_[pos_] == '\r' || text_[pos_] == '\n')) ++pos_;
        // pos_ now lies after the end record and its line ends, so anything that follows is not
        // counted in the physical size. The regions are moved out, so run() can be called once.
        return std::make_unique<IhexArchive>(std::move(regions_), pos_);
    }

private:
    // The record at pos_ (its ':' included); gives its type.
    Result<uint8_t> read_record() {
        // Skips the ':' without testing it: run() checks the first one and to_next_record() the
        // later ones.
        ++pos_;
        auto count = read_byte();
        if (!count) return std::unexpected(bad_record());
        bytes_.assign(1, *count);
        // After the count come two address bytes, the type, the data and the checksum: a count of
        // 0x10 means 20 more bytes.
        for (size_t i = 0; i < size_t(*count) + 4; ++i) {
            auto b = read_byte();
            if (!b) return std::unexpected(bad_record());
            bytes_.push_back(*b);
        }
        uint8_t sum = 0;
        for (uint8_t b : bytes_) sum = uint8_t(sum + b);
        // The checksum makes all bytes of a record add up to 0 modulo 256: for the end record, 00
        // + 00 + 00 + 01 + FF = 0x100, which wraps to 0.
        if (sum != 0) return std::unexpected(Error::crc());

        const uint8_t n = bytes_[0];
        const uint32_t address = uint32_t(bytes_[1]) << 8 | bytes_[2];
        const uint8_t type = bytes_[3];
        std::span<const uint8_t> data(bytes_.data() + 4, n);
        const auto value16 = [&] { return uint32_t(data[0]) << 8 | data[1]; };
        switch (type) {
            case DATA:
                if (n == 0) return std::unexpected(bad_record());
                place(base_ + address, data);  // wraps modulo 2^32
                break;
            case END_OF_FILE:
                if (n != 0) return std::unexpected(bad_record());
                break;
            case EXTENDED_SEGMENT:
            case EXTENDED_LINEAR:
                if (n != 2 || address != 0) return std::unexpected(bad_record());
                // Either type replaces the base for the data records that follow: 0x1000 gives
                // 0x10000 as a segment and 0x10000000 as a linear address.
                base_ = type == EXTENDED_SEGMENT ? value16() << 4 : value16() << 16;
                break;
            case START_SEGMENT:
            // Start addresses are checked for form but not kept, as they describe no data.
            case START_LINEAR:
                if (n != 4 || address != 0) return std::unexpected(bad_record());
                break;
            default: return std::unexpected(bad_record());
        }
        return type;
    }

    std::optional<uint8_t> read_byte() {
        // pos_ never passes the end of the text, so the subtraction cannot wrap.
        if (text_.size() - pos_ < 2) return std::nullopt;
        auto high = hex_digit(text_[pos_]);
        auto low = hex_digit(text_[pos_ + 1]);
        if (!high || !low) return std::nullopt;
        pos_ += 2;
        return uint8_t(*high << 4 | *low);
    }

    // Only the last region grows: data that jumps anywhere else starts a new one.
    void place(uint32_t at, std::span<const uint8_t> data) {
        // After a region at 0x100 with 16 bytes, data at 0x110 joins it and data at 0x120 opens
        // another. The cast wraps the end address like the base sum does, so a region may run
        // across 2^32.
        if (regions_.empty() || uint32_t(regions_.back().start + regions_.back().data.size()) != at)
            regions_.push_back(Region{{}, at});
        regions_.back().data.insert(regions_.back().data.end(), data.begin(), data.end());
    }

    Result<void> to_next_record() {
        size_t spaces = 0;
        while (pos_ < text_.size() && is_space(text_[pos_])) {
            if (++spaces > MOST_WHITESPACE) return std::unexpected(bad_record());
            ++pos_;
        }
        // Running out of text here means no end record was seen, since run() stops at that record
        // before looking for another.
        if (pos_ == text_.size()) return std::unexpected(Error::corrupt("Intel HEX file without end record"));
        if (text_[pos_] != ':') return std::unexpected(bad_record());
        return {};
    }

    std::span<const uint8_t> text_;
    size_t pos_ = 0;
    uint32_t base_ = 0;
    std::vector<uint8_t> bytes_;
    std::vector<Region> regions_;
};

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    // The limit is tested before the whole text is read into memory.
    if (source.len() > LARGEST_TEXT) return std::unexpected(Error::unsupported("Intel HEX file too large"));
    auto text = source.read_exact_vec(0, source.len());
    if (!text) return std::unexpected(text.error());
    return Parser(*text).run();
}

}  // namespace relic::ihex
