/*
 * Opens a RAR archive or volume set and turns the facility's file records into the backend's entry
 * list and archive info. The opening function picks how the volumes are read, then retries the
 * header read until a password fits or none is given. Records split across volumes are merged
 * first, since entry numbers are positions in the merged list. Entries are built next, file copies
 * are tied to their sources, and the archive-wide flags are gathered. The open handles move into
 * the backend last, after their final use here.
 */
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/rar/backend.hpp"
#include "arkiv/readers.hpp"
#include "arkiv/volume.hpp"
#include "codecs/utf8.hpp"
#include "fmt/format.h"

namespace arkiv::backend::rar {

namespace {

// Unpacks a packed local time: from the low end, 5 bits of halved seconds, 6 of minutes, 5 of
// hours, 5 of day, 4 of month and 7 of years since 1980. For example 0x5A216000 gives year 45,
// month 1, day 1, hour 12: 2025-01-01 12:00:00.
std::optional<Timestamp> dos_time(const facility::DosTime& t) {
    uint32_t v = t.value;
    int sec = int(v & 0x1F) * 2, min = int((v >> 5) & 0x3F), hour = int((v >> 11) & 0x1F);
    int day = int((v >> 16) & 0x1F), month = int((v >> 21) & 0x0F), year = int(v >> 25) + 1980;
    // mktime would quietly roll such fields over into another date, so they are refused first. A
    // seconds field of 30 or 31 doubles to 60 or 62 and is refused too. Day 31 of a 30-day month
    // still passes and rolls into the next month.
    if (sec > 59 || min > 59 || hour > 23 || day == 0 || month < 1 || month > 12) return std::nullopt;
    std::tm tm{};
    tm.tm_sec = sec;
    tm.tm_min = min;
    tm.tm_hour = hour;
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    // Lets mktime work out whether daylight saving applied on that date.
    tm.tm_isdst = -1;
    time_t when = mktime(&tm);
    if (when == time_t(-1) && !(tm.tm_year == 69)) return std::nullopt;
    // The packed field holds even seconds only, so an odd one comes from the extra flag: 10
    // becomes 11.
    int64_t s = int64_t(when) + (t.extra_second ? 1 : 0);
    if (s < 0) return std::nullopt;
    return Timestamp{s, t.hundred_ns * 100};
}

// Reads the seconds as unsigned 32 bits, so -1 becomes 4294967295 rather than a time before 1970.
// Nanoseconds of a whole second or more carry over: 1,500,000,000 adds one second and leaves
// 500,000,000.
std::optional<Timestamp> unix_time(const facility::UnixTime& t) {
    uint64_t ns = t.nanoseconds.value_or(0);
    return Timestamp{int64_t(uint32_t(t.seconds)) + int64_t(ns / 1'000'000'000), uint32_t(ns % 1'000'000'000)};
}

std::optional<Timestamp> listed_time(const facility::FileTime& t, facility::Family family) {
    if (auto d = std::get_if<facility::DosTime>(&t)) return dos_time(*d);
    if (auto u = std::get_if<facility::UnixTime>(&t)) {
        // The times record keeps FILETIME-derived seconds that may not fit 32 bits.
        if (family == facility::Family::Rar5 && (u->seconds < 0 || u->seconds > int64_t(UINT32_MAX))) {
            // Keeps the full signed seconds; unix_time would cut 4294967296 down to 0.
            uint64_t ns = u->nanoseconds.value_or(0);
            return Timestamp{u->seconds + int64_t(ns / 1'000'000'000), uint32_t(ns % 1'000'000'000)};
        }
        return unix_time(*u);
    }
    return std::nullopt;
}

std::string method_text(const facility::FileRecord& r) {
    if (r.stored) return "Store";
    switch (r.family) {
        case facility::Family::Rar13: return fmt::format("RAR1 m{}", r.method_byte);
        // The method is a digit character, so 0x33 gives m3; anything below '0' is shown as m0
        // instead of wrapping or going negative.
        case facility::Family::Rar15: return fmt::format("RAR3 m{}", r.method_char < 0x30 ? 0 : r.method_char - 0x30);
        // The method sits in bits 7 to 9: 0x180 gives m3.
        case facility::Family::Rar5: return fmt::format("RAR5 m{}", (r.compression_info >> 7) & 7);
    }
    return {};
}

Entry build_entry(const facility::FileRecord& r, uint32_t index) {
    Entry e;
    e.size = r.unpacked_size;
    e.packed_size = r.packed_size;
    e.name = listed_name(r.name, true);
    e.method = method_text(r);
    e.index = index;
    if (r.encrypted) e.flags |= ENTRY_ENCRYPTED;
    std::optional<uint8_t> host = r.host;
    // Host numbers are read per family: host 1 means plain attributes in the Rar15 case but a Unix
    // mode in the Rar5 case. An unlisted or absent host leaves both fields unset there.
    switch (r.family) {
        case facility::Family::Rar13: e.attributes = r.attributes; break;
        case facility::Family::Rar15:
            if (host && (*host == 0 || *host == 1 || *host == 2 || *host == 4)) e.attributes = r.attributes;
            if (host && (*host == 3 || *host == 5)) e.unix_mode = r.attributes;
            e.crc32 = r.crc32;
            break;
        case facility::Family::Rar5:
            if (host && *host == 0) e.attributes = r.attributes;
            if (host && *host == 1) e.unix_mode = r.attributes;
            e.crc32 = r.crc32;
            break;
    }
    e.modified = listed_time(r.modified, r.family);
    // The kind is settled in steps: the directory flag wins over the Unix mode, and a redirection
    // below can override both. A mode such as 0xA1FF marks a symbolic link; without a redirection
    // its target stays unset, and the updater then reads it from the entry's data.
    if (r.directory) e.kind = EntryKind::Folder;
    else if (e.unix_mode && (*e.unix_mode & 0xF000) == 0xA000) e.kind = EntryKind::Symlink;
    if (r.redirection) {
        uint64_t type = r.redirection->type;
        // Type 5 is a file copy. Its target is left unset on purpose: extract_entries takes a
        // redirected entry without a target as a copy whose source was not found.
        if (type != 5) e.link_target = listed_name(r.redirection->target, false);
        if (type >= 1 && type <= 3) e.kind = EntryKind::Symlink;
        else if (type == 4 || type > 5) e.kind = EntryKind::HardLink;
    }
    return e;
}

// Strips slashes at both ends, so "/a/b/" becomes "a/b"; a string of nothing but slashes becomes
// empty.
std::string trim_slashes(std::string s) {
    size_t a = s.find_first_not_of('/');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of('/');
    return s.substr(a, b - a + 1);
}

// A file that cannot be examined counts as 0, so it lowers the reported total but does not stop
// the opening.
uint64_t member_size(const std::filesystem::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return uint64_t(st.st_size);
}

std::string family_text(facility::Family f) {
    switch (f) {
        case facility::Family::Rar13: return "RAR 1.x";
        case facility::Family::Rar15: return "RAR 1.5-4.x";
        case facility::Family::Rar5: return "RAR5";
    }
    return {};
}

// Returns the handles in volume order. The first failure ends the call and closes those already
// opened.
Result<std::vector<std::unique_ptr<facility::Archive>>> read_handles(OpenMode mode,
                                                                     const std::vector<std::filesystem::path>& paths,
                                                                     const facility::Options& options) {
    std::vector<std::unique_ptr<facility::Archive>> out;
    // Numbered pieces are one archive cut into byte ranges, so they are joined into a single
    // reader and give one handle. The other modes open each path as an archive of its own.
    if (mode == OpenMode::Numbered) {
        auto reader = volume::VolumeReader::open(paths);
        if (!reader) return fail(map_error(facility::Error::io(reader.error())));
        auto source = facility::Source::from_reader(std::move(*reader));
        if (!source) return fail(map_error(facility::Error::io(source.error())));
        auto sig = facility::find_signature(**source);
        if (!sig) return fail(map_error(sig.error()));
        auto a = facility::open(*source, *sig, options);
        if (!a) return fail(map_error(a.error()));
        out.push_back(std::move(*a));
        return out;
    }
    for (const auto& p : paths) {
        auto a = facility::open_path(p.string(), options);
        if (!a) return fail(map_error(a.error()));
        out.push_back(std::move(*a));
    }
    return out;
}

}  // namespace

// Separators are unified before trimming, so a trailing backslash goes as well: "dir\" becomes
// "dir". Bytes that are not valid UTF-8 are replaced, so different raw names can end up listed
// alike.
std::string listed_name(std::span<const uint8_t> bytes, bool trim_trailing) {
    std::string out = codecs::utf8_lossy(bytes);
    std::replace(out.begin(), out.end(), '\\', '/');
    if (trim_trailing)
        while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

facility::Options facility_options(const std::optional<Password>& password) {
    facility::Options o;
    if (password) o.password = password->secure();
    return o;
}

// The two password kinds must keep their own tags, because open_archive asks for another password
// on those alone.
Error map_error(const facility::Error& e) {
    using K = facility::Error::Kind;
    switch (e.kind()) {
        case K::NotRar: return Error::unknown_format();
        case K::Unsupported: return Error::unsupported_method(e.display());
        case K::PasswordRequired: return Error::password_required();
        case K::WrongPassword: return Error::wrong_password();
        case K::Crc: return Error::crc(e.display());
        // Keeps the kind of the I/O error but takes the facility's fuller text.
        case K::Io: return Error::io(codecs::io::IoError(e.io_error().kind(), e.display()));
        case K::LimitExceeded: return Error::limit_exceeded("RAR resources");
        case K::Cancelled: return Error::cancelled();
        case K::Corrupt: return Error::corrupt(e.display());
    }
    return Error::corrupt(e.display());
}

RarBackend::~RarBackend() = default;

// Borrowed pointers in volume order, valid while archives_ holds the handles. Extraction starts a
// set from the first one.
std::vector<facility::Archive*> RarBackend::handles() const {
    std::vector<facility::Archive*> out;
    for (const auto& a : archives_) out.push_back(a.get());
    return out;
}

// Unlike handles(), the caller owns what it gets.
std::vector<std::unique_ptr<facility::Archive>> RarBackend::clone_handles() const {
    std::vector<std::unique_ptr<facility::Archive>> out;
    for (const auto& a : archives_) out.push_back(a->clone());
    return out;
}

Result<std::unique_ptr<RarBackend>> open_archive(const std::filesystem::path& path, const Detection& d,
                                                 const OpContext& ctx) {
    OpenMode mode = OpenMode::Single;
    std::vector<std::filesystem::path> paths{path};
    if (d.volumes) {
        if (d.volumes->scheme == volume::VolumeScheme::RarParts || d.volumes->scheme == volume::VolumeScheme::RarOld)
            mode = OpenMode::RarSet;
        else if (d.volumes->scheme == volume::VolumeScheme::Numbered)
            mode = OpenMode::Numbered;
        if (mode != OpenMode::Single) paths = d.volumes->members;
    }
    common::PasswordSupply passwords(ctx, path.string(), std::nullopt);
    std::vector<std::unique_ptr<facility::Archive>> handles;
    // Each round reopens every volume from the start with the current password. Errors other than
    // a missing or wrong password end it at once, as does an unanswered question.
    for (;;) {
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        auto got = read_handles(mode, paths, facility_options(passwords.current()));
        if (got) {
            handles = std::move(*got);
            break;
        }
        Error::Tag tag = got.error().tag();
        if (tag != Error::Tag::PasswordRequired && tag != Error::Tag::WrongPassword) return fail(got.error());
        if (!passwords.ask()) return fail(passwords.give_up());
    }
    // The headers could be read only with a password.
    const bool password_needed = passwords.current().has_value();
    std::optional<Password> password = passwords.take();

    // The code below uses the first handle without checking; an empty member list would leave
    // none.
    if (handles.empty()) return fail(map_error(facility::Error::invalid_header("volume set is empty")));
    facility::Family family = handles.front()->family();
    for (const auto& h : handles)
        if (h->family() != family)
            return fail(map_error(facility::Error::invalid_header("mixed archive families in volume set")));

    std::vector<facility::FileRecord> raw;
    for (size_t v = 0; v < handles.size(); ++v) {
        for (const auto& r : handles[v]->files()) {
            // Merging applies to separately opened volumes. Pieces of 100, 100 and 40 packed bytes
            // become one record of 240. A continuation is added to the latest record without
            // comparing names, so the volumes must come in order.
            if (handles.size() > 1 && r.continued_from_previous) {
                if (raw.empty())
                    return fail(map_error(facility::Error::invalid_header("volume set starts with a continuation")));
                auto& last = raw.back();
                // The sum stops at the largest 64-bit value instead of wrapping round to a small
                // one.
                last.packed_size = r.packed_size > UINT64_MAX - last.packed_size ? UINT64_MAX
                                                                                 : last.packed_size + r.packed_size;
                last.continued_in_next = r.continued_in_next;
                continue;
            }
            raw.push_back(r);
        }
    }

    std::unique_ptr<RarBackend> b(new RarBackend());
    // Entries, redirect flags, password flags and copy sources share one index, and the extraction
    // walk uses the same number. Adding or dropping an element in just one of them would pair an
    // entry with another's data.
    b->entries_.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        b->entries_.push_back(build_entry(raw[i], uint32_t(i)));
        b->redirect_flags_.push_back(raw[i].redirection ? 1 : 0);
        b->password_verified_.push_back(raw[i].password_verified ? 1 : 0);
    }
    // Sources are looked up in a second pass because a copy may come before the entry it names.
    b->copy_sources_.assign(raw.size(), std::nullopt);
    for (size_t i = 0; i < raw.size(); ++i) {
        if (!raw[i].redirection || raw[i].redirection->type != 5) continue;
        std::string target = trim_slashes(listed_name(raw[i].redirection->target, false));
        // Redirected entries do not count as sources, so a copy cannot lead to another copy or
        // loop back to itself.
        auto matches = [&](size_t j) { return !b->redirect_flags_[j] && b->entries_[j].name == target; };
        // The nearest earlier match wins: for a copy at 5 with its name at 2 and 3, that is 3.
        // Testing before the decrement starts the search at i - 1 and ends it cleanly when i is 0.
        for (size_t j = i; j-- > 0;)
            if (matches(j)) {
                b->copy_sources_[i] = j;
                break;
            }
        // Later entries are tried only when no earlier one matches, nearest first. With no match
        // the source stays unset, and extraction records a failure for that entry.
        if (!b->copy_sources_[i])
            for (size_t j = i + 1; j < raw.size(); ++j)
                if (matches(j)) {
                    b->copy_sources_[i] = j;
                    break;
                }
    }

    ArchiveInfo& info = b->info_;
    info.label = path.string();
    info.method = family_text(family);
    // A comment that cannot be read is left out; the archive still opens.
    if (auto c = handles.front()->comment(facility_options(password)); c && *c)
        info.comment = listed_name(**c, false);
    // Counts whole volume files, headers included, so it can exceed the sum of the entries' packed
    // sizes.
    for (const auto& p : paths) info.packed_size += member_size(p);
    info.count_entries(b->entries_);
    info.volumes = uint32_t(paths.size());
    // One solid record or handle makes the whole archive solid. Extraction then decodes unwanted
    // files into a discard writer and does not resume after a damaged entry. For Rar5 records bit
    // 0x40 of the compression info counts as well.
    bool solid = false;
    for (const auto& r : raw) solid = solid || r.solid_flag || (r.family == facility::Family::Rar5 && (r.compression_info & 0x40));
    for (const auto& h : handles)
        if (h->family() == facility::Family::Rar5) {
            solid = solid || h->flags().solid;
            info.names_encrypted = info.names_encrypted || h->flags().header_encryption;
            info.recovery_record = info.recovery_record || h->flags().recovery_record;
            info.locked = info.locked || h->flags().locked;
        }
    info.solid = solid;
    // For the older families this is the only sign of encrypted names, as the header flags above
    // are read for Rar5 alone.
    info.names_encrypted = info.names_encrypted || password_needed;
    info.format = d.format;
    b->solid_ = solid;
    b->path_ = path;
    b->password_ = std::move(password);
    // Stays empty for single files and numbered pieces.
    if (mode == OpenMode::RarSet) b->members_ = paths;
    b->archives_ = std::move(handles);
    return b;
}

Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx) {
    // The volumes of a RAR set are found from the path as opened, not from the source's first member.
    auto b = open_archive(source.opened_path(), d, ctx);
    if (!b) return fail(b.error());
    return std::unique_ptr<Backend>(std::move(*b));
}

}  // namespace arkiv::backend::rar
