/*
 * Opens a ZIP source and turns its directory into the backend's entry list. read_entries passes a
 * collector to the archive's open call; while the directory is being read, each header goes
 * through convert_entry, which settles name, kind, method text and times. Times come from the
 * extra fields where they have them, and otherwise from the DOS fields. The one state kept between
 * calls is a small cache per thread for DOS times.
 */
#include "arkiv/backend/zip/listing.hpp"

#include <cstdlib>
#include <ctime>

#include "arkiv/backend/zip/structures.hpp"
#include "codecs/bytes.hpp"
#include "codecs/large_vector.hpp"
#include "containers/zip/names.hpp"

namespace arkiv::backend::zip {

namespace zf = containers::zip;

namespace {

// FILETIME (100 ns since 1601) to a time since 1970; earlier values count backwards.
std::optional<Timestamp> from_filetime(uint64_t ticks) {
    // Zero ticks mean that no time was recorded, not the year 1601.
    if (ticks == 0) return std::nullopt;
    constexpr int64_t EPOCH = 116444736000000000;
    const int64_t rel = int64_t(ticks - uint64_t(EPOCH));  // wraps to negative for early times
    int64_t secs = rel / 10'000'000;
    int64_t rem = rel % 10'000'000;
    // Division rounds toward zero, so times before 1970 leave a negative remainder, while the
    // fraction must count upward. One tick before 1970 gives 0 seconds and remainder -1, which
    // becomes -1 seconds and 9999999 ticks, or 999999900 ns.
    if (rem < 0) {
        rem += 10'000'000;
        secs -= 1;
    }
    return Timestamp{secs, uint32_t(rem) * 100};
}

// DOS date and time are the writer's local time.
std::optional<Timestamp> from_dos(uint16_t date, uint16_t time) {
    // The date packs the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980
    // above them: 0x5A21 is day 1, month 1, year 45, so 1 January 2025. An all-zero date has month
    // 0 and counts as no time.
    const int month = (date >> 5) & 15, day = date & 31;
    if (month < 1 || month > 12 || day == 0) return std::nullopt;
    // Archives repeat times a lot; mktime is slow. The zone is part of the key, so a changed TZ
    // takes effect.
    struct Cache {
        uint32_t key = 0;
        std::string zone;
        std::optional<Timestamp> value;
    };
    thread_local Cache cache;
    const uint32_t key = uint32_t(date) << 16 | time;
    const char* zone = std::getenv("TZ");
    if (cache.value && cache.key == key && cache.zone == (zone ? zone : "")) return cache.value;
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = month - 1;
    // Days are not checked against the month; mktime carries them over, so 31 February becomes a
    // day in early March.
    tm.tm_mday = day;
    tm.tm_hour = time >> 11;
    tm.tm_min = (time >> 5) & 63;
    // Seconds are stored in steps of two, so 29 stands for 58.
    tm.tm_sec = 2 * (time & 31);
    // Lets mktime work out whether daylight saving time applied on that date.
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    // mktime returns -1 on failure, but also for the last second of 1969, hence the look at the
    // year. A failure is not cached.
    if (t == time_t(-1) && tm.tm_year != 69) return std::nullopt;
    cache = {key, zone ? zone : "", Timestamp{int64_t(t), 0}};
    return cache.value;
}

struct Times {
    std::optional<Timestamp> modified, created, accessed;
};

// NTFS times win over the UT field in either order: they overwrite a UT time seen earlier, and
// once they give a modified time a later UT field is passed over. An NTFS modified time of zero
// does not block a later UT field.
Times extra_times(std::span<const uint8_t> extra) {
    Times t;
    bool have_modified = false;
    zf::for_each_extra(extra, [&](const zf::ExtraField& f) {
        // 32 bytes are the least that holds the times: 4 reserved, 4 for tag and size, and three
        // times of 8 bytes each.
        if (f.id == zf::EXTRA_NTFS && f.data.size() >= 32) {
            size_t pos = 4;
            while (f.data.size() - pos >= 4) {
                const uint16_t tag = codecs::le16(f.data.data() + pos), size = codecs::le16(f.data.data() + pos + 2);
                pos += 4;
                // A size running past the field ends the walk. This also keeps pos within the
                // data, so the unsigned subtractions cannot wrap.
                if (size > f.data.size() - pos) break;
                if (tag == 1 && size >= 24) {
                    const uint8_t* v = f.data.data() + pos;
                    t.modified = from_filetime(codecs::le64(v));
                    t.accessed = from_filetime(codecs::le64(v + 8));
                    t.created = from_filetime(codecs::le64(v + 16));
                    have_modified = t.modified.has_value();
                    break;
                }
                pos += size;
            }
        } else if (f.id == zf::EXTRA_UT && f.data.size() >= 5 && (f.data[0] & 1) && !have_modified) {
            // The value is signed: 0xFFFFFFFF is one second before 1970, not a date in 2106.
            t.modified = Timestamp{int64_t(int32_t(codecs::le32(f.data.data() + 1))), 0};
            have_modified = true;
        }
    });
    return t;
}

const char* base_method(uint16_t m) {
    switch (m) {
    case zf::METHOD_STORE: return "Store";
    case zf::METHOD_DEFLATE: return "Deflate";
    case zf::METHOD_DEFLATE64: return "Deflate64";
    case zf::METHOD_BZIP2: return "BZip2";
    case zf::METHOD_ZSTD: return "Zstandard";
    case zf::METHOD_LZMA: return "LZMA";
    case zf::METHOD_XZ: return "XZ";
    case zf::METHOD_PPMD: return "PPMd";
    case zf::METHOD_AES: return "Aes";
    default: return nullptr;
    }
}

}  // namespace

// Only the last extension goes: "backup.tar.zip" gives "backup.tar". A leading dot is not taken as
// one, so ".zip" stays whole, and a path ending in a slash gives "data".
std::string default_entry_name(const std::filesystem::path& path) {
    const auto leaf = path.filename();
    if (leaf.empty() || leaf == "." || leaf == "..") return "data";
    const std::string s = leaf.string();
    const auto dot = s.rfind('.');
    const std::string stem = (dot == std::string::npos || dot == 0) ? s : s.substr(0, dot);
    return zf::utf8_lossy({reinterpret_cast<const uint8_t*>(stem.data()), stem.size()});
}

std::string method_text(const zf::FileHeader& h) {
    const uint16_t m = h.data_method();
    const char* base = base_method(m);
    std::string text = base ? base : "Unsupported(" + std::to_string(m) + ")";
    // Tested before the general encrypted case, as an AES entry would otherwise be labelled
    // ZipCrypto. The method shown is the one of the data inside, as in "AES-256 Deflate".
    if (h.aes()) return "AES-256 " + text;
    if (h.encrypted()) return "ZipCrypto " + text;
    return text;
}

Entry convert_entry(const zf::FileHeader& h, uint32_t index, const std::string& default_name) {
    Entry e;
    e.size = h.uncompressed_size();
    e.packed_size = h.compressed_size();
    const auto stored = h.name();
    std::string name = zf::decode_name(stored);
    for (char& c : name)
        if (c == '\\') c = '/';
    while (!name.empty() && name.back() == '/') name.pop_back();
    // A name made of slashes alone is empty by now and gets the default name, just like a missing
    // one.
    e.name = name.empty() ? default_name : std::move(name);
    e.method = method_text(h);
    if (auto c = h.comment(); !c.empty()) e.comment = zf::decode_name(c);
    const uint32_t attrs = h.external_attributes();
    e.attributes = attrs & 0xFFFF;
    e.unix_mode = h.unix_mode();
    e.crc32 = h.crc32();
    Times t = extra_times(h.extra());
    e.modified = t.modified ? t.modified : from_dos(h.dos_date(), h.dos_time());
    e.created = t.created;
    e.accessed = t.accessed;
    e.index = index;
    e.flags = (h.flags() & zf::FLAG_ENCRYPTED) ? ENTRY_ENCRYPTED : 0;
    // Looks at the stored bytes because the trailing slashes are already gone from the entry's
    // name.
    const bool slash = !stored.empty() && (stored.back() == '/' || stored.back() == '\\');
    // The directory bit 0x10 counts only when the host system is 0, the DOS family. The folder
    // test comes first, so a name ending in a slash is a folder even if its mode says link.
    if (slash || (h.host_system() == 0 && (attrs & 0x10))) e.kind = EntryKind::Folder;
    else if (e.unix_mode && (*e.unix_mode & 0xF000) == 0xA000) e.kind = EntryKind::Symlink;
    else e.kind = EntryKind::File;
    return e;
}

namespace {

// Converts each header as the directory is read, so the archive need not keep the names.
class EntryCollector final : public zf::DirectoryVisitor {
public:
    // Keeps references only, so the list and the default name must outlive the reading of the
    // directory.
    EntryCollector(std::vector<Entry>& entries, const std::string& default_name) : entries_(entries), default_name_(default_name) {}
    void begin(size_t count) override { codecs::reserve_large(entries_, count); }
    void file(size_t index, const zf::FileHeader& h) override { entries_.push_back(convert_entry(h, uint32_t(index), default_name_)); }

private:
    std::vector<Entry>& entries_;
    const std::string& default_name_;
};

}  // namespace

Result<ReadEntries> read_entries(const ZipInput& input, const std::filesystem::path& path) {
    std::vector<Entry> entries;
    const std::string fallback = default_entry_name(path);
    EntryCollector collector(entries, fallback);
    auto archive = zf::Archive::open(std::make_unique<ZipSource>(input), &collector);
    if (!archive) {
        // This case hangs on the exact error text; if the wording changes, such input is reported
        // through map_error instead of as an unknown format.
        const auto& err = archive.error();
        // Bytes without an end record are not taken as ZIP; a damaged directory behind one is.
        if (err.kind() == zf::Error::Kind::Corrupt && err.text() == "not a zip archive") return fail(Error::unknown_format());
        return fail(map_error(err));
    }
    ReadEntries out{std::move(*archive), std::move(entries), {}, 0};
    // Read from the archive in its new place, since the local one has been moved from.
    out.comment.assign(out.archive.comment().begin(), out.archive.comment().end());
    out.directory_start = out.archive.directory_start();
    return out;
}

}  // namespace arkiv::backend::zip
