/*
 * Opens an NSIS installer as a read-only archive. Opening reads the whole file, parses it, and
 * turns the file commands into a table that pairs each listed entry with a locator for its data.
 * Extraction looks up the locator by the entry's index and takes the bytes either from the solid
 * block kept in memory or from the installer file itself, decompressing them if marked so.
 * Problems with a single file's position or size do not stop the listing; they surface when that
 * entry is extracted.
 */
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codecs/bytes.hpp"
#include "relic/listing.hpp"
#include "relic/nsis/nsis.hpp"
#include "relic/nsis/parser.hpp"
#include "relic/unique_name.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::nsis {

namespace {

// Bounds the installer's file size, and is also the limit handed to the parser.
constexpr uint64_t MAX_INSTALLER = uint64_t(1) << 30;
// No installer holds a file this large; decoding stops there.
constexpr uint64_t MAX_FILE_OUTPUT = uint64_t(1) << 31;
// Byte offsets within a command record: the data position, then the two halves of the file time.
constexpr size_t POSITION_AT = 12, TIME_LOW_AT = 16, TIME_HIGH_AT = 20;
// A FILETIME counts 100 ns ticks from 1601; the second constant is the number of seconds from then
// to 1970.
constexpr uint64_t FILETIME_TICKS = 10000000, FILETIME_TO_UNIX = 11644473600;

enum class DataKind : uint8_t { Stored = 0, Compressed = 1, OutOfRange = 2 };

// Defaults to OutOfRange, so an entry whose size word could not be read is still listed but
// refuses extraction. For compressed data, size is the packed size.
struct Locator {
    uint64_t start = 0;  // the first stored byte: in the file, or in the solid block
    uint64_t size = 0;
    DataKind kind = DataKind::OutOfRange;
};

// A parameter of the command record; one lying past its end reads as 0.
uint32_t parameter(std::span<const uint8_t> record, size_t at) {
    return at + 4 <= record.size() ? codecs::le32(record.data() + at) : 0;
}

std::optional<Time> filetime(uint64_t t) {
    if (t == 0) return std::nullopt;
    // 116444736000000000 ticks make 11644473600 seconds, which is Unix time 0. The leftover ticks
    // times 100 are nanoseconds, always below one second.
    return Time{int64_t(t / FILETIME_TICKS) - int64_t(FILETIME_TO_UNIX), uint32_t(t % FILETIME_TICKS) * 100};
}

// The rendered name with '\' as '/', made of safe parts only.
std::string clean_name(std::string rendered) {
    std::replace(rendered.begin(), rendered.end(), '\\', '/');
    // Stays empty if no part of the name is kept; open then substitutes a numbered name.
    std::string out;
    PathComponents parts(rendered);
    while (auto part = parts.next()) {
        if (!out.empty()) out += '/';
        out += *part;
    }
    return out;
}

// One message for every decoder failure, a read error from the underlying input included.
Error bad_compressed() { return Error::corrupt("bad NSIS compressed data"); }

// Decodes one compressed file into the sink as it comes, never holding more than one piece.
Result<uint64_t> decode_into(Method method, std::unique_ptr<codecs::io::Reader> input, util::ProgressWriter& out) {
    auto decoder = make_decoder(method, std::move(input));
    if (!decoder) return std::unexpected(bad_compressed());
    std::vector<uint8_t> piece(util::COPY_CHUNK);
    uint64_t total = 0;
    for (;;) {
        if (!out.progress().keep_going()) return std::unexpected(Error::cancelled());
        auto n = decoder->read(piece);
        if (!n) return std::unexpected(bad_compressed());
        if (*n == 0) return total;
        total += *n;
        // Tested before the write, so the piece that crosses the limit never reaches the sink; a
        // total of exactly 2 GiB still passes.
        if (total > MAX_FILE_OUTPUT) return std::unexpected(bad_compressed());
        if (auto w = out.write(std::span<const uint8_t>(piece).first(*n)); !w) return std::unexpected(Error::from_io(w.error()));
    }
}

// Holds the installer source and, for a solid installer, the decompressed block that its entries
// point into. Entries and locators share one index, so extract can serve any entry in any order.
class NsisArchive final : public Archive {
public:
    NsisArchive(SharedSource source, EntryTable<Locator> table, std::vector<uint8_t> solid_block, bool solid,
                Method method, bool crc_intact)
        : source_(std::move(source)),
          table_(std::move(table)),
          solid_block_(std::move(solid_block)),
          method_(method),
          crc_intact_(crc_intact) {
        info_.format_name = "Nsis";
        // Uses the member because the constructor's parameter has already been moved from.
        info_.physical_size = source_.len();
        info_.solid = solid;
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        // The listing stays browsable, but nothing of an installer that fails its own check is
        // handed out as good.
        if (!crc_intact_) return std::unexpected(Error::corrupt("NSIS: installer CRC mismatch"));
        const Locator& at = table_.locators[index];
        if (at.kind == DataKind::OutOfRange) return std::unexpected(Error::corrupt("NSIS file data out of range"));
        util::ProgressWriter out(sink, progress);
        std::unique_ptr<codecs::io::Reader> input;
        if (info_.solid) {
            // The start is compared first so that the subtraction cannot wrap. In a 100-byte
            // block, start 90 with size 20 fails because only 10 bytes remain.
            if (at.start > solid_block_.size() || at.size > solid_block_.size() - at.start)
                return std::unexpected(Error::corrupt("NSIS file beyond solid data"));
            const auto bytes = std::span<const uint8_t>(solid_block_).subspan(size_t(at.start), size_t(at.size));
            if (at.kind == DataKind::Stored) {
                // In pieces, so that a cancel is heard within a large file.
                for (size_t done = 0; done < bytes.size(); done += size_t(util::COPY_CHUNK)) {
                    if (!progress.keep_going()) return std::unexpected(Error::cancelled());
                    const auto piece = bytes.subspan(done, std::min<size_t>(bytes.size() - done, util::COPY_CHUNK));
                    if (auto w = out.write(piece); !w) return std::unexpected(Error::from_io(w.error()));
                }
                return at.size;
            }
            // An entry within the solid block can carry the compressed mark too, and is then
            // decoded a second time with the installer's method.
            input = std::make_unique<codecs::io::MemoryReader>(bytes);
        } else {
            // The stored size is the installer's word: checked against the file before it is used.
            if (at.start > source_.len() || at.size > source_.len() - at.start)
                return std::unexpected(Error::corrupt("unexpected end of data"));
            if (at.kind == DataKind::Stored) return util::copy_range(source_, at.start, at.size, out, progress);
            // The reader covers only this entry's bytes, so decoding cannot run on into the next
            // file's data.
            input = std::make_unique<SharedSource>(source_.window(at.start, at.size));
        }
        return decode_into(method_, std::move(input), out);
    }

private:
    SharedSource source_;
    EntryTable<Locator> table_;
    std::vector<uint8_t> solid_block_;
    ArchiveInfo info_;
    Method method_;
    bool crc_intact_;
};

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    if (source.len() > MAX_INSTALLER) return std::unexpected(Error::unsupported("NSIS installer too large"));
    std::vector<FileCommand> commands;
    Installer installer;
    {
        // The inner scope frees this copy of the file, up to 1 GiB, as soon as parsing is done.
        auto file = source.read_exact_vec(0, source.len());
        if (!file) return std::unexpected(file.error());
        auto parsed = parse(*file, MAX_INSTALLER);
        if (!parsed) return std::unexpected(Error::corrupt("NSIS: " + parsed.error()));
        installer = std::move(*parsed);
    }
    auto listed = file_commands(installer);
    if (!listed) return std::unexpected(Error::corrupt("NSIS: " + listed.error()));

    // The data block: the file after the header for a non-solid installer, the decompressed block
    // after the header for a solid one.
    const uint64_t base = installer.solid ? installer.solid_base : installer.data_offset;
    const uint64_t block_end = installer.solid ? installer.solid_block.size() : source.len();
    // Reads the size word in front of a file's data. The solid branch does no bounds check of its
    // own: the caller must have made sure that four bytes remain at pos.
    const auto word_at = [&](uint64_t pos) -> std::optional<uint32_t> {
        if (installer.solid) return codecs::le32(installer.solid_block.data() + pos);
        uint8_t word[4];
        auto got = source.read_at(pos, word);
        // A failed or short read only leaves this entry out of range; the rest of the listing goes
        // on.
        if (!got || *got != 4) return std::nullopt;
        return codecs::le32(word);
    };

    EntryTable<Locator> table;
    NameCounts names;
    std::set<std::pair<std::string, uint64_t>> listed_pairs;
    const char* method = method_name(installer.method);
    for (const FileCommand& command : *listed) {
        std::string name = command.name ? clean_name(*command.name) : std::string();
        if (name.empty()) name = "file" + std::to_string(table.entries.size());
        const uint64_t position = base + parameter(command.record, POSITION_AT);
        // One file extracted by several commands (in several sections) is listed once.
        if (!listed_pairs.emplace(name, position).second) continue;

        Locator locator;
        // Testing position first keeps the subtraction from wrapping for positions past the end.
        if (position <= block_end && block_end - position >= 4) {
            if (auto word = word_at(position)) {
                // With the size word at 100 the data starts at 104. The flag bit is masked out of
                // the size and decides the kind.
                locator = Locator{position + 4, *word & ~COMPRESSED_BIT,
                                  (*word & COMPRESSED_BIT) ? DataKind::Compressed : DataKind::Stored};
            }
        }
        Entry e;
        e.name = unique_name(names, name);
        e.method = method;
        // The unpacked size is known up front only for stored data. A packed size is given only
        // for non-solid installers, where each file has its own bytes in the installer.
        if (locator.kind == DataKind::Stored) e.size = locator.size;
        if (!installer.solid && locator.kind != DataKind::OutOfRange) e.packed_size = locator.size;
        // The high half is widened before the shift, which would otherwise push it out of 32 bits.
        e.mtime = filetime(uint64_t(parameter(command.record, TIME_HIGH_AT)) << 32 | parameter(command.record, TIME_LOW_AT));
        table.push(std::move(e), locator);
    }
    // The listing no longer needs the header, so its memory is released; the archive takes over
    // only the solid block.
    installer.header = {};
    return std::make_unique<NsisArchive>(std::move(source), std::move(table), std::move(installer.solid_block),
                                         installer.solid, installer.method, installer.crc_intact);
}

}  // namespace relic::nsis
