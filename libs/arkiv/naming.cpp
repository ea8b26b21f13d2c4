/*
 * Translates between file names and archive formats, touching the disk only where output_name asks
 * whether its single input is a folder. Looking up a format and finding a stem both work on a
 * lower-cased copy and try the compound suffixes before the last extension; archive_stem also asks
 * format_for_name whether that last extension belongs to an archive. output_name goes the other
 * way, joining a base name to what default_extension gives. No state is kept between calls.
 */
#include "arkiv/naming.hpp"

#include <algorithm>
#include <system_error>

#include "codecs/utf8.hpp"

namespace arkiv::naming {

namespace {

struct Compound {
    std::string_view suffix;
    Format format;
};

// No suffix here ends with another one, so the order of the rows does not decide a match. The rows
// must be lower case because they are compared with a lowered name.
constexpr Compound COMPOUND_SUFFIXES[] = {
    {".tar.gz", Format::Gzip},      {".tar.gzip", Format::Gzip},   {".tgz", Format::Gzip},
    {".tpz", Format::Gzip},         {".tar.bz2", Format::Bzip2},   {".tar.bzip2", Format::Bzip2},
    {".tbz", Format::Bzip2},        {".tbz2", Format::Bzip2},      {".tb2", Format::Bzip2},
    {".tar.xz", Format::Xz},        {".txz", Format::Xz},          {".tar.zst", Format::Zstd},
    {".tar.zstd", Format::Zstd},    {".tzst", Format::Zstd},       {".tar.br", Format::Brotli},
    {".tbr", Format::Brotli},       {".tar.lz", Format::Lzip},     {".tlz", Format::Lzip},
    {".tar.lrz", Format::Lrzip},    {".tlrz", Format::Lrzip},      {".tar.lzma", Format::Lzma},
    {".tar.z", Format::Compress},   {".taz", Format::Compress},
};

// Changes only A to Z and keeps the length, so an offset found in the result also fits the
// original string. The bytes of multi-byte UTF-8 characters pass unchanged.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// True for an empty view too, so callers test the length first.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

const Compound* compound_suffix(std::string_view lower) {
    for (const auto& c : COMPOUND_SUFFIXES)
        if (lower.ends_with(c.suffix)) return &c;
    return nullptr;
}


}  // namespace

NameFormat format_for_name(std::string_view name) {
    std::string lower = ascii_lower(name);
    if (auto c = compound_suffix(lower)) return {c->format, Format::Tar};
    auto dot = lower.rfind('.');
    if (dot == std::string::npos) return {};
    std::string_view ext = std::string_view(lower).substr(dot + 1);
    if (ext.size() >= 3 && all_digits(ext)) {
        // A part number hides the real extension: photos.tar.gz.001 is looked up again as
        // photos.tar.gz and gives Gzip with Tar inside. When the rest names no format, as in
        // data.001, the answer is Split. Each call drops one dot, so the recursion ends.
        NameFormat inner = format_for_name(std::string_view(name).substr(0, dot));
        if (inner.format) return inner;
        return {Format::Split, std::nullopt};
    }
    if (ext.size() == 3 && (ext[0] == 'r' || ext[0] == 'z') && is_digit(ext[1]) && is_digit(ext[2]))
        return {ext[0] == 'r' ? Format::Rar : Format::Zip, std::nullopt};
    for (const auto& fi : FORMATS)
        for (auto e : fi.extensions)
            if (e == ext) return {fi.format, std::nullopt};
    return {};
}

std::string archive_stem(const std::filesystem::path& path) {
    std::string whole = codecs::utf8_lossy(path.filename().string());
    std::string rest = whole;
    if (auto dot = rest.rfind('.'); dot != std::string::npos) {
        std::string_view ext = std::string_view(rest).substr(dot + 1);
        if (ext.size() >= 3 && all_digits(ext)) rest.erase(dot);
    }
    std::string stem;
    std::string lower = ascii_lower(rest);
    if (auto c = compound_suffix(lower)) {
        stem = rest.substr(0, rest.size() - c->suffix.size());
    } else if (format_for_name(rest).format) {
        // A format was found, so rest contains a dot and rfind cannot miss.
        stem = rest.substr(0, rest.rfind('.'));
        // A trailing ".partN" of a RAR part set.
        std::string sl = ascii_lower(stem);
        // For movie.part01.rar the stem is movie.part01, 12 characters long; digits moves back
        // from 12 to 10, the five characters before it are ".part", and erasing from 5 leaves
        // movie.
        size_t end = sl.size(), digits = end;
        while (digits > 0 && is_digit(sl[digits - 1])) --digits;
        if (digits < end && digits >= 5 && std::string_view(sl).substr(digits - 5, 5) == ".part")
            stem.erase(digits - 5);
    } else {
        stem = rest;
    }
    // A name such as .tar.gz leaves nothing, and ...zip leaves "..", which would point at the
    // parent folder, so the whole name is used.
    if (stem.empty() || stem == "." || stem == "..") return whole;
    return stem;
}

std::string default_extension(Format format, bool tar) {
    std::string ext(extension(format));
    if (tar && (capabilities(format) & Capabilities::SingleStream) && !ext.empty()) return "tar." + ext;
    return ext;
}

std::optional<std::filesystem::path> output_name(std::span<const std::filesystem::path> inputs, Format format, bool tar) {
    if (inputs.empty()) return std::nullopt;
    std::filesystem::path folder = inputs.front().parent_path();
    std::string base;
    if (inputs.size() == 1) {
        std::error_code ec;
        // The error_code form does not throw; an input that cannot be examined counts as a file.
        bool is_dir = std::filesystem::is_directory(inputs.front(), ec);
        std::string fname = inputs.front().filename().string();
        if (fname.empty()) {
            // "/a/b/" names the folder b.
            fname = inputs.front().parent_path().filename().string();
            folder = inputs.front().parent_path().parent_path();
        }
        if (fname.empty()) return std::nullopt;
        if (is_dir) {
            base = fname;
        } else {
            // A leading dot starts a hidden name, not an extension: .profile stays whole while
            // notes.txt becomes notes. Folder names keep their dots, so v1.2 is not cut to v1.
            auto dot = fname.rfind('.');
            base = (dot == std::string::npos || dot == 0 || fname == "..") ? fname : fname.substr(0, dot);
        }
    } else {
        base = folder.filename().string();
        if (base.empty()) base = "archive";
    }
    return folder / (base + "." + default_extension(format, tar));
}

}  // namespace arkiv::naming
