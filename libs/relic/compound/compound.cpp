/*
 * Presents a compound file as an archive. Opening it turns the directory nodes into entries with
 * slash-joined, decoded names, and extraction copies one stream to the sink. An entry and its
 * Locator share an index in the table, which leads from the caller's index to the directory entry
 * number and from there to a stream reader.
 */
#include "relic/compound/compound.hpp"

#include <optional>
#include <vector>

#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/compound/cfb.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::compound {

namespace {

// The position of a character is its six-bit value in packed names, so the order must not change.
constexpr char ALPHABET[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz._";
constexpr int64_t FILETIME_UNIX_EPOCH = 116444736000000000;

// Converts 100 ns ticks to Unix time; zero and the exact Unix epoch both count as no time.
// Division truncates toward zero, so earlier dates need the correction: one tick before the epoch
// becomes second -1 with 999999900 ns.
std::optional<Time> filetime_to_unix(uint64_t ft) {
    if (ft == 0) return std::nullopt;
    const int64_t d = int64_t(ft - uint64_t(FILETIME_UNIX_EPOCH));
    int64_t seconds = d / 10000000, rest = d % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    if (seconds == 0 && rest == 0) return std::nullopt;
    return Time{seconds, uint32_t(rest * 100)};
}

struct Locator {
    std::optional<uint32_t> stream;  // directory entry of a stream; none for folders
};

class CompoundArchive final : public Archive {
public:
    CompoundArchive(std::shared_ptr<const cfb::File> file, EntryTable<Locator> table, ArchiveInfo info)
        : file_(std::move(file)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const auto& loc = table_.locators[index];
        // An entry without a stream succeeds with nothing written.
        if (!loc.stream) return 0;
        auto stream = file_->open_stream(*loc.stream);
        if (!stream) return std::unexpected(Error::io(stream.error()));
        util::ProgressWriter counted(sink, progress);
        return util::copy_exact(**stream, table_.entries[index].size.value_or(0), counted, progress);
    }

private:
    std::shared_ptr<const cfb::File> file_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

}  // namespace

// Decodes one path component. Slashes and backslashes become underscores so that a name cannot add
// a level to the joined path, and an empty name becomes "[]" to keep its level visible.
std::string convert_name(std::u16string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        char32_t c = name[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Half a pair on its own
            // becomes U+FFFD.
            c = 0x10000 + ((c - 0xD800) << 10) + (name[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x20) out += "[" + std::to_string(uint32_t(c)) + "]";
        else if (c >= 0x3800 && c < 0x4800) {
            // One unit packs two characters, low six bits first: 0x3A4A is 586 above 0x3800, and
            // 586 = 9 * 64 + 10, giving "A9". The range spans 64 * 64 values, so both indexes stay
            // inside the alphabet.
            out += ALPHABET[c % 64];
            out += ALPHABET[(c - 0x3800) / 64];
        } else if (c >= 0x4800 && c < 0x4840) out += ALPHABET[c - 0x4800];
        else if (c == 0x4840) out += '!';
        else if (c == '/' || c == '\\') out += '_';
        else codecs::append_utf8(out, c);
    }
    return out.empty() ? "[]" : out;
}

Result<std::unique_ptr<Archive>> open(std::unique_ptr<ReadSeek> reader) {
    auto source = SharedSource::create(std::move(reader));
    if (!source) return std::unexpected(Error::from_io(source.error()));
    const uint64_t length = source->len();
    auto file = cfb::File::open(*source);
    if (!file) {
        // Only structural damage is reported as corrupt; other kinds remain I/O errors.
        if (file.error().kind() == codecs::io::IoKind::InvalidData) return std::unexpected(Error::corrupt("bad compound file"));
        return std::unexpected(Error::io(file.error()));
    }
    EntryTable<Locator> table;
    for (const auto& node : (*file)->walk()) {
        if (node.path.empty() || node.type == cfb::ObjectType::Root) continue;
        std::string name;
        for (const auto& part : node.path) name += (name.empty() ? "" : "/") + convert_name(part);
        Entry e;
        e.name = std::move(name);
        e.is_dir = node.type == cfb::ObjectType::Storage;
        if (!e.is_dir) e.size = node.size;
        e.mtime = filetime_to_unix(node.modified);
        Locator loc;
        // An entry that is neither storage nor stream is still listed, but without a locator, so
        // it extracts as zero bytes.
        if (node.type == cfb::ObjectType::Stream) loc.stream = node.id;
        table.push(std::move(e), loc);
    }
    util::add_implied_dirs(table, Locator{});
    ArchiveInfo info;
    info.format_name = "Compound";
    info.physical_size = length;
    return std::unique_ptr<Archive>(std::make_unique<CompoundArchive>(std::move(*file), std::move(table), std::move(info)));
}

}  // namespace relic::compound
