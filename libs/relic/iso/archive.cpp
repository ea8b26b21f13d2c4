/*
 * Opens ISO 9660 images and lists and extracts their files. scan_descriptors finds the volume
 * descriptors, detect_rock_ridge looks for the extension in the primary root, and open then picks
 * the primary or the Joliet tree. Walker goes through that tree depth first, parsing a whole
 * directory into records before it makes entries and descends, with one read budget and one set of
 * visited extents for the whole walk. Boot images are added after the tree. IsoArchive takes over
 * the finished table and reads file data only on extraction.
 */
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"
#include "relic/iso/internal.hpp"
#include "relic/iso/iso.hpp"
#include "relic/iso/rock_ridge.hpp"
#include "relic/listing.hpp"
#include "relic/util/copy.hpp"

namespace relic {

// Joins surrogate pairs: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An odd last
// byte is ignored, because units rounds down.
std::string decode_utf16be(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    const size_t units = bytes.size() / 2;
    for (size_t i = 0; i < units; ++i) {
        const char32_t unit = codecs::be16(&bytes[i * 2]);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char32_t low = codecs::be16(&bytes[i * 2 + 2]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                codecs::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        codecs::append_utf8(out, unit);  // a lone surrogate comes out as U+FFFD
    }
    return out;
}

}  // namespace relic

namespace relic::iso {

namespace {

constexpr uint32_t FIRST_DESCRIPTOR = 16;
constexpr uint32_t LAST_DESCRIPTOR = 79;
constexpr uint64_t MAX_DIRECTORY_BYTES = 64u << 20;
constexpr uint32_t MAX_DEPTH = 128;
constexpr size_t MAX_ENTRIES = 10'000'000;
// 33 fixed bytes and an identifier of at least one.
constexpr size_t MIN_RECORD = 34;
// Directory bytes are read this much at a time.
constexpr size_t DIRECTORY_WINDOW = 256 * 1024;

constexpr uint8_t FLAG_HIDDEN = 0x01;
constexpr uint8_t FLAG_DIRECTORY = 0x02;
constexpr uint8_t FLAG_MORE_EXTENTS = 0x80;

struct Descriptors {
    std::optional<std::vector<uint8_t>> primary;
    std::optional<std::vector<uint8_t>> joliet;
    std::optional<uint32_t> boot_catalog;
};

struct RootRecord {
    uint32_t extent = 0;
    uint32_t length = 0;
};

// The root's directory record is embedded at byte 156 of the descriptor, so its extent (record
// offset 2) is at 158 and its length (offset 10) at 166. ISO 9660 stores both in either byte
// order, little-endian first.
RootRecord root_of(const std::vector<uint8_t>& descriptor) {
    return {codecs::le32(&descriptor[158]), codecs::le32(&descriptor[166])};
}

// The escape sequences %/@, %/C and %/E announce the three UCS-2 levels of Joliet. A supplementary
// descriptor without one of them is not used.
bool is_joliet_escape(std::span<const uint8_t> d) {
    return d[88] == 0x25 && d[89] == 0x2F && (d[90] == 0x40 || d[90] == 0x43 || d[90] == 0x45);
}

// Keeps the first primary descriptor but the last Joliet and boot ones. A terminator of type 255
// or a sector without CD001 ends the scan; only in the first sector does a missing CD001 mean that
// this is no ISO image.
Result<Descriptors> scan_descriptors(const SharedSource& source) {
    Descriptors found;
    for (uint32_t sector = FIRST_DESCRIPTOR; sector <= LAST_DESCRIPTOR; ++sector) {
        ZK_TRY(d, source.read_exact_vec(uint64_t(sector) * BLOCK, BLOCK));
        if (std::memcmp(&d[1], "CD001", 5) != 0) {
            if (sector == FIRST_DESCRIPTOR) return std::unexpected(Error::corrupt("not an ISO 9660 image"));
            break;
        }
        const uint8_t type = d[0];
        if (type == 255) break;
        if (type == 1 && !found.primary) found.primary = std::move(d);
        else if (type == 2 && is_joliet_escape(d)) found.joliet = std::move(d);
        else if (type == 0 && std::memcmp(&d[7], "EL TORITO SPECIFICATION", 23) == 0) found.boot_catalog = codecs::le32(&d[71]);
    }
    if (!found.primary) return std::unexpected(Error::corrupt("ISO primary volume descriptor missing"));
    // Byte 188 is the identifier length of the embedded root record (156 + 32), and a root's
    // identifier is a single byte.
    if ((*found.primary)[188] >= 2) return std::unexpected(Error::corrupt("bad ISO root record"));
    if (found.joliet && (*found.joliet)[188] >= 2) return std::unexpected(Error::corrupt("bad Joliet root"));
    return found;
}

// The skip length of the System Use Sharing Protocol when the root's "." record starts its System
// Use area with SP, else nothing.
Result<std::optional<uint32_t>> detect_rock_ridge(const SharedSource& source, RootRecord root) {
    ZK_TRY(head, source.read_exact_vec(uint64_t(root.extent) * BLOCK, 256));
    const size_t length = std::min<size_t>(head[0], head.size());
    if (length < MIN_RECORD) return std::nullopt;
    const size_t id_length = head[32];
    // An identifier of even length is followed by a pad byte so that the next field starts at an
    // even offset. The root's one-byte identifier needs none, which puts the System Use area at
    // 34.
    size_t system_use = 33 + id_length + (id_length % 2 == 0 ? 1 : 0);
    if (system_use > length || length - system_use < 7) return std::nullopt;
    const uint8_t* sp = &head[system_use];
    if (sp[0] != 'S' || sp[1] != 'P' || sp[4] != 0xBE || sp[5] != 0xEF) return std::nullopt;
    return uint32_t(sp[6]);
}

// Drops a numeric version and then one trailing dot: README.TXT;1 becomes README.TXT, and
// README.;1 becomes README. A bare semicolon at the end goes too, while A;B stays, and a name made
// only of dots is left alone.
std::string clean_identifier(std::string name) {
    if (auto semi = name.rfind(';'); semi != std::string::npos) {
        const bool digits = std::all_of(name.begin() + ptrdiff_t(semi) + 1, name.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
        if (digits) name.resize(semi);
    }
    if (!name.empty() && name.back() == '.' && name.find_first_not_of('.') != std::string::npos) name.pop_back();
    return name;
}

// One directory record, parsed out of its directory's bytes so that those can be freed before the
// walk descends.
struct Record {
    uint32_t extent = 0;
    uint32_t length = 0;
    uint8_t flags = 0;
    std::optional<Time> time;
    std::string name;
    RockRidge rock_ridge;
};

// Builds the entry table for one tree. It holds the source by reference, so the source must stay
// in place until the walk is over. An instance serves a single tree, since visited_ and budget_
// are not reset between walks.
class Walker {
public:
    Walker(const SharedSource& source, bool joliet, std::optional<uint32_t> rock_ridge_skip)
        : source_(source), joliet_(joliet), rock_ridge_skip_(rock_ridge_skip),
          // Bounds the directory and continuation bytes one open reads, however often records
          // point at large extents: a few times the image, plus one full-size directory.
          budget_(4 * source.len() + MAX_DIRECTORY_BYTES) {}

    Result<void> walk(uint32_t extent, uint64_t data_length, const std::string& parent, uint32_t depth) {
        visited_.insert(extent);
        const uint64_t want = std::min(data_length, MAX_DIRECTORY_BYTES);
        // Past either limit the directory is left without contents and the walk goes on, so that
        // what is already listed survives.
        if (want > budget_ || table.entries.size() >= MAX_ENTRIES) return {};
        budget_ -= want;
        ZK_TRY(records, parse_records(uint64_t(extent) * BLOCK, want));
        // The records of every directory on the way down stay alive until it is done: they count
        // towards the listing cap like the entries already made.
        live_records_ += records.size();
        // A guard, because the recursion and reads below can return early with an error and the
        // count must still drop.
        struct Release {
            size_t& live;
            size_t n;
            ~Release() { live -= n; }
        } release{live_records_, records.size()};
        // Gathers the extents of a file split over several records. A record of 1000 bytes with
        // the flag set and a final one of 500 give one entry of 1500 bytes with two extents, named
        // and dated by the final record.
        std::vector<Extent> pending;
        for (auto& r : records) {
            const bool folder = (r.flags & FLAG_DIRECTORY) || r.rock_ridge.child_link;
            if (!folder) {
                pending.push_back({uint64_t(r.extent) * BLOCK, r.length});
                if (r.flags & FLAG_MORE_EXTENTS) continue;
            }
            std::string name = r.rock_ridge.name ? *r.rock_ridge.name : clean_identifier(std::move(r.name));
            // A slash inside a single name would otherwise read as a path separator.
            std::replace(name.begin(), name.end(), '/', '_');
            // Such a record names no member of its own and would give a path with an empty or "."
            // component.
            if (name.empty() || name == ".") {
                pending.clear();
                continue;
            }
            Entry entry;
            entry.name = join_path(parent, name);
            entry.mtime = r.rock_ridge.mtime ? r.rock_ridge.mtime : r.time;
            // The result uses DOS attribute bits, hidden 0x02 and directory 0x10, which differ
            // from the ISO flags of the same meaning.
            entry.attributes = uint32_t((r.flags & FLAG_HIDDEN) ? 0x02 : 0) | (folder ? 0x10 : 0);
            entry.unix_mode = r.rock_ridge.mode;
            if (folder) {
                pending.clear();
                entry.is_dir = true;
                // Copied before the entry is moved away. The folder is then reached by its index,
                // as the recursion grows the table and could invalidate a reference; inside this
                // block, folder means that index, not the flag above.
                const std::string path = entry.name;
                const size_t folder = table.entries.size();
                table.push(std::move(entry), Locator{});
                const uint32_t contents = r.rock_ridge.child_link ? *r.rock_ridge.child_link : r.extent;
                // A folder met again (one pointing at an ancestor, say) is listed but not entered,
                // and fails.
                if (visited_.contains(contents)) {
                    table.locators[folder].damage = "ISO folder met twice";
                } else if (depth + 1 > MAX_DEPTH) {
                    table.locators[folder].damage = "ISO folders nested too deep";
                } else if (r.rock_ridge.child_link) {
                    // The linking record does not describe the relocated folder's size, so the
                    // length comes from the "." record at the start of the target extent.
                    ZK_TRY(dot, source_.read_exact_vec(uint64_t(*r.rock_ridge.child_link) * BLOCK, MIN_RECORD));
                    ZK_CHECK(walk(*r.rock_ridge.child_link, codecs::le32(&dot[10]), path, depth + 1));
                } else {
                    ZK_CHECK(walk(r.extent, r.length, path, depth + 1));
                }
            } else if (r.rock_ridge.link_target) {
                // A link's target text is its whole content, so extents gathered so far are
                // dropped and extraction writes nothing.
                pending.clear();
                entry.size = 0;
                entry.link_target = r.rock_ridge.link_target;
                table.push(std::move(entry), Locator{});
            } else {
                uint64_t total = 0;
                for (const auto& e : pending) total += e.length;
                Locator locator{std::move(pending), false};
                pending.clear();
                // The extents hold compressed data here, so their sum is the packed size and the
                // size shown comes from Rock Ridge.
                if (r.rock_ridge.zisofs_size) {
                    entry.size = *r.rock_ridge.zisofs_size;
                    entry.packed_size = total;
                    entry.method = "zisofs";
                    locator.zisofs = true;
                } else {
                    entry.size = total;
                }
                table.push(std::move(entry), std::move(locator));
            }
        }
        return {};
    }

    bool saw_rock_ridge_name() const { return saw_name_; }

    EntryTable<Locator> table;

private:
    // The directory's records, read through one reusable window so that neither a 64 MiB directory
    // nor its parents' stay in memory while the walk descends.
    Result<std::vector<Record>> parse_records(uint64_t start, uint64_t size) {
        if (start > source_.len() || size > source_.len() - start)
            return std::unexpected(Error::corrupt("unexpected end of data"));
        std::vector<Record> records;
        uint64_t at = 0, window_at = 0;
        size_t window_len = 0;
        // Makes [at, at + n) of the directory readable in window_; false when the directory ends.
        auto ensure = [&](uint64_t n) -> Result<bool> {
            if (n > size - at) return false;
            // Already in the window. Otherwise the window is read afresh from at, not continued,
            // so that a record lying across its old end becomes contiguous; a record is at most
            // 255 bytes and so fits.
            if (at >= window_at && at + n <= window_at + window_len) return true;
            window_at = at;
            window_len = size_t(std::min<uint64_t>(DIRECTORY_WINDOW, size - at));
            auto got = source_.read_at(start + at, std::span<uint8_t>(window_).first(window_len));
            if (!got) return std::unexpected(Error::from_io(got.error()));
            if (*got != window_len) return std::unexpected(Error::corrupt("unexpected end of data"));
            return true;
        };
        for (;;) {
            if (table.entries.size() + live_records_ + records.size() >= MAX_ENTRIES) break;
            ZK_TRY(more, ensure(1));
            if (!more) break;
            const size_t length = window_[size_t(at - window_at)];
            // Records do not cross a block boundary, so a zero length byte means that the rest of
            // the block is padding: from 2000 the next position is 2048.
            if (length == 0) {
                at = (at / BLOCK + 1) * BLOCK;
                continue;
            }
            ZK_TRY(whole, ensure(length));
            // A malformed record ends this directory quietly, and the records before it are kept.
            if (length < MIN_RECORD || !whole) break;
            const auto raw = std::span<const uint8_t>(window_).subspan(size_t(at - window_at), length);
            at += length;
            const size_t id_length = raw[32];
            if (33 + id_length > length) break;
            const auto id = raw.subspan(33, id_length);
            // The one-byte identifiers 0 and 1 stand for "." and "..".
            if (id_length == 1 && (id[0] == 0 || id[0] == 1)) continue;

            Record r;
            r.extent = codecs::le32(&raw[2]);
            r.length = codecs::le32(&raw[10]);
            r.flags = raw[25];
            r.time = short_stamp_time(raw.subspan(18).first<7>());
            if (rock_ridge_skip_) {
                // Capped at the record's end, because the pad byte may be absent: a 4-byte
                // identifier in a 37-byte record would put the area at 38, and the cap makes it
                // empty.
                const size_t system_use = std::min<size_t>(33 + id_length + (id_length % 2 == 0 ? 1 : 0), length);
                // Continuation areas are read through the source, never through the window.
                const std::vector<uint8_t> area(raw.begin() + ptrdiff_t(system_use), raw.end());
                parse_system_use(source_, *rock_ridge_skip_, area, r.rock_ridge, 0, &budget_);
                // A relocated folder is listed where its child link stands, so showing it here as
                // well would list it twice.
                if (r.rock_ridge.relocated) continue;
                if (r.rock_ridge.name) saw_name_ = true;
            }
            if (!r.rock_ridge.name) r.name = joliet_ ? decode_utf16be(id) : decode_name_bytes(id);
            records.push_back(std::move(r));
        }
        return records;
    }

    const SharedSource& source_;
    bool joliet_;
    std::optional<uint32_t> rock_ridge_skip_;
    uint64_t budget_;
    std::unordered_set<uint32_t> visited_;
    size_t live_records_ = 0;
    // One buffer can serve every depth, since parse_records copies what it needs into records
    // before walk descends.
    std::vector<uint8_t> window_ = std::vector<uint8_t>(DIRECTORY_WINDOW);
    bool saw_name_ = false;
};

class IsoArchive final : public Archive {
public:
    IsoArchive(SharedSource source, EntryTable<Locator> table, ArchiveInfo info)
        : source_(std::move(source)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    // Folders and links that are not damaged have no extents and give zero bytes. A split file is
    // written extent by extent in record order.
    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const Locator& locator = table_.locators[index];
        if (locator.damage)
            return std::unexpected(Error::corrupt(std::string(locator.damage) + ": " + table_.entries[index].name));
        util::ProgressWriter out(sink, progress);
        if (locator.zisofs) return extract_zisofs(source_, locator.extents, out);
        uint64_t written = 0;
        for (const auto& e : locator.extents) {
            ZK_TRY(n, util::copy_range(source_, e.offset, e.length, out, progress));
            written += n;
        }
        return written;
    }

private:
    SharedSource source_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

// Trims the 32-byte volume identifier, which is padded with blanks; one that is all blank gives no
// comment.
std::optional<std::string> volume_comment(const std::vector<uint8_t>& primary) {
    std::string text = decode_name_bytes(std::span<const uint8_t>(primary).subspan(40, 32));
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return std::nullopt;
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source, const char* format_name,
                                      std::optional<uint64_t> physical_size) {
    ZK_TRY(descriptors, scan_descriptors(source));
    const auto& primary = *descriptors.primary;
    const RootRecord primary_root = root_of(primary);
    ZK_TRY(rock_ridge, detect_rock_ridge(source, primary_root));

    std::optional<Walker> chosen;
    // rock_ridge is an optional, so a skip length of 0 still counts as found. The primary tree is
    // walked when it is the only one or may carry the richer Rock Ridge data.
    if (!descriptors.joliet || rock_ridge) {
        chosen.emplace(source, false, rock_ridge);
        ZK_CHECK(chosen->walk(primary_root.extent, primary_root.length, "", 0));
        // Rock Ridge without a single name gives the primary tree's short names: Joliet's are better.
        if (descriptors.joliet && !chosen->table.entries.empty() && !chosen->saw_rock_ridge_name()) chosen.reset();
    }
    if (!chosen) {
        // Joliet is present whenever this is reached: without it, the primary walk above ran and
        // was not discarded.
        const RootRecord joliet_root = root_of(*descriptors.joliet);
        chosen.emplace(source, true, std::nullopt);
        ZK_CHECK(chosen->walk(joliet_root.extent, joliet_root.length, "", 0));
    }
    EntryTable<Locator> table = std::move(chosen->table);

    if (descriptors.boot_catalog) {
        auto images = read_boot_catalog(source, *descriptors.boot_catalog);
        for (size_t i = 0; i < images.size(); ++i) {
            Entry entry;
            // The number keeps images apart when the catalog gives several, as 1- and 2- in front
            // of their names.
            entry.name = images.size() == 1 ? "[BOOT]/" + images[i].name
                                            : "[BOOT]/" + std::to_string(i + 1) + "-" + images[i].name;
            entry.size = images[i].size;
            table.push(std::move(entry), Locator{{Extent{images[i].offset, images[i].size}}, false});
        }
    }
    // Comes after the boot images so that the folder their paths imply is covered too.
    util::add_implied_dirs(table, Locator{});

    ArchiveInfo info;
    info.comment = volume_comment(primary);
    info.format_name = format_name;
    // Without a size from the caller, the volume's own block count is used, capped at the source's
    // length because an image may be cut short.
    info.physical_size = physical_size ? *physical_size
                                       : std::min<uint64_t>(source.len(), uint64_t(codecs::le32(&primary[80])) * BLOCK);
    return std::make_unique<IsoArchive>(std::move(source), std::move(table), std::move(info));
}

}  // namespace relic::iso
