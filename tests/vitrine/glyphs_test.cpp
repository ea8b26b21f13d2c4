/*
 * Checks which icon and which palette colour a file name gets, by running one table of names
 * through both the light and the dark palette.
 */
#include <gtest/gtest.h>

#include "vitrine/icons/glyphs.hpp"

using vitrine::icons::glyph_for_name;

namespace {
// Writes the three-byte UTF-8 form, which is right for U+0800 to U+FFFF, the range the table stays
// in. U+E5DA becomes EE 97 9A.
std::string utf8(char32_t c) {
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}
}  // namespace

// The folder flag wins over the extension, letter case does not matter, and a name with no
// extension or an unknown one gets the plain file glyph.
TEST(GlyphForName, ArchivesFirstThenTheExtensionTable) {
    struct Case {
        const char* name;
        bool folder;
        char32_t glyph;
        // An index into the palette, not a colour, so one row serves both palettes.
        size_t entry;
    };
    const Case cases[] = {
        {"photos.zip", true, 0xE25A, 15},     {"Report.DOCX", false, 0xEB1E, 13},  {"data.zip", false, 0xE5DA, 12},
        {"backup.tar.gz", false, 0xE5DA, 12}, {"README", false, 0xE230, 8},        {"name.", false, 0xE230, 8},
        {"notes.md", false, 0xE23A, 8},       {"main.rs", false, 0xE914, 8},       {"x.c", false, 0xE914, 8},
        {"photo.HEIC", false, 0xEA24, 14},    {"tool.appimage", false, 0xE958, 8}, {"book.epub", false, 0xE230, 8},
        {"app.apk", false, 0xE230, 8},        {"lib.jar", false, 0xE230, 8},       {"sheet.xlsx", false, 0xEB22, 14},
        {"deck.pptx", false, 0xEB20, 15},     {"paper.pdf", false, 0xE702, 16},    {"song.flac", false, 0xEA20, 13},
        {"clip.webm", false, 0xEA22, 13},     {"setup.dmg", false, 0xE5DA, 12},    {"x.unknown", false, 0xE230, 8},
    };
    for (bool dark : {false, true}) {
        const vitrine::WindowPalette& palette = vitrine::window_palette(dark);
        for (const Case& c : cases) {
            auto glyph = glyph_for_name(c.name, c.folder, palette);
            EXPECT_EQ(glyph.text, utf8(c.glyph)) << c.name;
            EXPECT_EQ(glyph.color, palette[c.entry]) << c.name;
        }
    }
}
