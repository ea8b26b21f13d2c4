/*
 * Picks an icon and colour from the name alone; no file is opened. A folder is settled first, then
 * a name that arkiv's naming takes for an archive, and whatever is left goes by its extension
 * through the table. Kinds hold a palette index rather than a colour, so the same table serves
 * every palette passed in.
 */
#include "vitrine/icons/glyphs.hpp"

#include <array>
#include <initializer_list>

#include "arkiv/naming.hpp"

namespace vitrine::icons {

namespace {

struct Kind {
    char32_t glyph;
    size_t palette_entry;
};

constexpr Kind folder{0xE25A, 15}, archive{0xE5DA, 12}, plain{0xE230, 8}, source{0xE914, 8}, text{0xE23A, 8},
    package{0xE958, 8}, document{0xEB1E, 13}, spreadsheet{0xEB22, 14}, presentation{0xEB20, 15},
    pdf{0xE702, 16}, image{0xEA24, 14}, audio{0xEA20, 13}, video{0xEA22, 13};

struct KindExtensions {
    Kind kind;
    std::initializer_list<std::string_view> extensions;
};

// Extensions are matched exactly, so they are listed in lower case and without the dot.
const std::array<KindExtensions, 10> extension_table{{
    {source, {"c", "h", "rs", "py", "js", "ts", "go", "cs", "sh", "cpp", "hpp", "ps1", "css", "java", "html"}},
    {text, {"md", "txt", "log", "ini", "cfg", "yml", "xml", "toml", "yaml", "json"}},
    {package, {"exe", "msi", "dll", "app", "dmg", "deb", "rpm", "appimage"}},
    {document, {"doc", "odt", "rtf", "docx"}},
    {spreadsheet, {"xls", "ods", "csv", "xlsx"}},
    {presentation, {"ppt", "odp", "pptx"}},
    {pdf, {"pdf"}},
    {image, {"png", "jpg", "gif", "bmp", "tif", "ico", "svg", "jpeg", "webp", "tiff", "heic", "avif"}},
    {audio, {"mp3", "wav", "ogg", "m4a", "aac", "flac", "opus"}},
    {video, {"mp4", "mkv", "mov", "avi", "wmv", "webm"}},
}};

// Archives by structure that are shown as what they hold.
constexpr std::array<std::string_view, 9> content_formats{"docx", "xlsx", "pptx", "epub", "doc",
                                                          "xls",  "ppt",  "jar",  "apk"};

// An extension not listed, or none at all, gives the plain kind.
Kind by_extension(std::string_view extension) {
    for (const KindExtensions& row : extension_table)
        for (std::string_view listed : row.extensions)
            if (listed == extension) return row.kind;
    return plain;
}

// Writes the three-byte form only, which fits U+0800 to U+FFFF and so all the glyphs above: U+E25A
// becomes EE 89 9A.
std::string utf8(char32_t c) {
    std::string out;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    return out;
}

}  // namespace

Glyph glyph_for_name(std::string_view name, bool is_folder, const WindowPalette& palette) {
    auto glyph = [&](Kind kind) { return Glyph{utf8(kind.glyph), palette[kind.palette_entry]}; };
    if (is_folder) return glyph(folder);
    // The last dot counts: "a.tar.gz" gives "gz", and a name without a dot gives an empty
    // extension.
    size_t dot = name.rfind('.');
    std::string extension(dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Among names with an archive format, "docx" gets the document glyph, while "epub", "jar" and
    // "apk" are in no row of the table and so get the plain one; the others get the archive glyph.
    if (arkiv::naming::format_for_name(name).format) {
        for (std::string_view shown_by_content : content_formats)
            if (extension == shown_by_content) return glyph(by_extension(extension));
        return glyph(archive);
    }
    return glyph(by_extension(extension));
}

}  // namespace vitrine::icons
