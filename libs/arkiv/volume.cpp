/*
 * Finds the files of a multi-volume archive from the name of one member, and joins a list of files
 * into one seekable stream. The search splits the name at its last dot, picks a scheme from the
 * extension, then probes the folder for numbered names until one is missing. The reader records
 * where each file starts in the joined stream and maps every read to one file by binary search
 * over those starts.
 */
#include "arkiv/volume.hpp"

#include "codecs/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <string>
#include <system_error>

namespace arkiv::volume {
namespace fs = std::filesystem;
using codecs::io::IoKind;
using codecs::io::IoResult;
using codecs::io::io_fail;

namespace {


std::string ascii_lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

std::string ascii_upper(std::string s) {
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The error_code form keeps a missing or inaccessible path from throwing; it simply counts as no
// member.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// base + suffix as formed (lower case), else with the suffix in upper case.
std::optional<fs::path> member(const fs::path& base, const std::string& suffix) {
    auto lower = concat_name(base, suffix);
    if (is_regular(lower)) return lower;
    auto upper = concat_name(base, ascii_upper(suffix));
    if (is_regular(upper)) return upper;
    return std::nullopt;
}

// The width is a minimum: 7 at width 3 gives "007", while 1000 at width 3 keeps its four digits.
std::string padded(uint32_t n, size_t width) { return fmt::format("{:0{}}", n, width); }

std::vector<fs::path> rar_parts(const fs::path& base, size_t width) {
    std::vector<fs::path> found;
    // Counting starts at 1 whichever part was given, and the first gap ends the set, so parts
    // after a gap are left out.
    for (uint32_t n = 1;; ++n) {
        auto m = member(base, ".part" + padded(n, width) + ".rar");
        if (!m) break;
        found.push_back(std::move(*m));
    }
    return found;
}

}  // namespace

fs::path concat_name(const fs::path& base, std::string_view suffix) {
    // Works on the raw name, because the path "/" operator would put a separator before the
    // suffix.
    std::string s = base.native();
    s.append(suffix);
    return fs::path(std::move(s));
}

std::optional<std::string> utf8_file_name(const fs::path& path) {
    std::string name = path.filename().native();
    if (!codecs::is_valid_utf8(name)) return std::nullopt;
    return name;
}

std::optional<VolumeSet> find_members(const fs::path& path) {
    auto utf8_name = utf8_file_name(path);
    if (!utf8_name) return std::nullopt;
    const std::string& file_name = *utf8_name;
    size_t dot = file_name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string name_part = file_name.substr(0, dot);
    const std::string ext = ascii_lower(file_name.substr(dot + 1));
    const fs::path dir = path.parent_path();
    const fs::path base = dir / name_part;
    if (ext.size() < 3) return std::nullopt;

    if (all_digits(ext)) {
        // For "a.7z.003" the base is "a.7z" and the width 3, so ".001", ".002" and so on are
        // probed. A lone ".001" is accepted as a set of one, but without a ".001" there is no set.
        VolumeSet set{{}, VolumeScheme::Numbered};
        for (uint32_t n = 1;; ++n) {
            auto candidate = concat_name(base, "." + padded(n, ext.size()));
            if (!is_regular(candidate)) break;
            set.members.push_back(std::move(candidate));
        }
        if (set.members.empty()) return std::nullopt;
        return set;
    }
    if (ext.size() != 3) return std::nullopt;

    if (ext == "rar") {
        // The lower-case copy serves only to find ".part". It has the same length as name_part, so
        // positions found in it also cut the original, whose case must be kept for the file
        // lookup.
        const std::string lower = ascii_lower(name_part);
        size_t part = lower.rfind(".part");
        if (part != std::string::npos && all_digits(std::string_view(lower).substr(part + 5))) {
            const fs::path part_base = dir / name_part.substr(0, part);
            // The digits after ".part" give the padding: "x.part01" has width 2.
            const size_t width = lower.size() - part - 5;
            auto members = rar_parts(part_base, width);
            // A set numbered without padding (x.part1.rar .. x.part10.rar) given by a member with a
            // wider number has no x.part01.rar: read it as the unpadded series.
            if (members.empty() && width > 1) members = rar_parts(part_base, 1);
            // A single part is not treated as a set, and the search ends here without trying the
            // older ".r00" naming.
            if (members.size() < 2) return std::nullopt;
            return VolumeSet{std::move(members), VolumeScheme::RarParts};
        }
    }

    // The extension has exactly three characters here, so this accepts "rar" or "r00" to "r99",
    // and the next line does the same for zip.
    const bool rar = ext == "rar" || (ext[0] == 'r' && all_digits(std::string_view(ext).substr(1)));
    const bool zip = ext == "zip" || (ext[0] == 'z' && all_digits(std::string_view(ext).substr(1)));
    if (!rar && !zip) return std::nullopt;
    const char letter = rar ? 'r' : 'z';
    // The old RAR series begins at ".r00", the split ZIP series at ".z01".
    const uint32_t start = rar ? 0 : 1;
    auto main_file = member(base, rar ? ".rar" : ".zip");
    if (!main_file) return std::nullopt;
    std::vector<fs::path> series;
    for (uint32_t n = start; n <= 99; ++n) {
        auto m = member(base, fmt::format(".{}{:02}", letter, n));
        if (!m) break;
        series.push_back(std::move(*m));
    }
    if (series.empty()) return std::nullopt;
    VolumeSet set{{}, rar ? VolumeScheme::RarOld : VolumeScheme::ZipSplit};
    // The main file is read first in a RAR set (".rar", ".r00", ".r01") but last in a ZIP set
    // (".z01", ".z02", ".zip").
    if (rar) set.members.push_back(std::move(*main_file));
    for (auto& m : series) set.members.push_back(std::move(m));
    if (!rar) set.members.push_back(std::move(*main_file));
    return set;
}

IoResult<std::unique_ptr<VolumeReader>> VolumeReader::open(const std::vector<fs::path>& members) {
    auto reader = std::make_unique<VolumeReader>();
    reader->files_.reserve(members.size());
    reader->starts_.reserve(members.size());
    for (const auto& m : members) {
        auto file = codecs::io::File::open_read(m.native());
        if (!file) return std::unexpected(file.error());
        auto length = file->size();
        if (!length) return std::unexpected(length.error());
        // Each start is the total before its own member is added: lengths 100, 0 and 50 give
        // starts 0, 100, 100 and a total of 150.
        reader->starts_.push_back(reader->total_);
        reader->total_ += *length;
        reader->files_.push_back(std::move(*file));
    }
    return reader;
}

IoResult<size_t> VolumeReader::read(std::span<uint8_t> out) {
    if (out.empty() || pos_ >= total_) return size_t(0);
    // The last member whose start is not after the position (empty members are passed over).
    auto it = std::upper_bound(starts_.begin(), starts_.end(), pos_);
    // The first start is 0 and pos_ is below total_, so the subtraction cannot go below zero. With
    // starts 0, 100, 100 and position 100, this picks index 2 and skips the empty member.
    size_t index = size_t(it - starts_.begin()) - 1;
    uint64_t member_end = index + 1 < starts_.size() ? starts_[index + 1] : total_;
    // A read never crosses into the next member, so it may return fewer bytes than asked for
    // before the end of the stream; callers have to read again.
    size_t want = size_t(std::min<uint64_t>({out.size(), member_end - pos_, uint64_t(std::numeric_limits<int32_t>::max())}));
    auto got = files_[index].pread(out.first(want), pos_ - starts_[index]);
    if (!got) return got;
    // The recorded lengths promised more bytes here, so the member has become shorter since it was
    // opened.
    if (*got == 0) return io_fail(IoKind::UnexpectedEof, "unexpected end of file");
    pos_ += *got;
    return got;
}

IoResult<uint64_t> VolumeReader::seek(int64_t offset, codecs::io::Whence whence) {
    auto p = codecs::io::resolve_seek(pos_, total_, offset, whence);
    if (!p) {
        // A failed seek leaves pos_ as it was; only the error for a negative offset is reworded.
        if (offset < 0) return io_fail(IoKind::InvalidInput, "seek before start");
        return p;
    }
    pos_ = *p;
    return p;
}

}  // namespace arkiv::volume
