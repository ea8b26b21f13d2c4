/*
 * Checks that the fonts the interface loads can draw what it writes. One test opens the embedded
 * icon fonts with FreeType directly; the others look at how faces are grouped into families and at
 * the atlas built from them. A family is a list of indices into a shared list of faces, in order
 * of preference, so most checks are about that order.
 */
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <imgui.h>

#include "vitrine/fonts.hpp"
#include "vitrine/icons/embedded.hpp"

namespace {

// Every icon the interface's windows, dialogs, toolbar and glyph table draw.
constexpr char32_t used_icons[] = {
    0xE036, 0xE03E, 0xE046, 0xE05C, 0xE06E, 0xE08E, 0xE094, 0xE0A2, 0xE0D0, 0xE0EA, 0xE136, 0xE13A, 0xE13C, 0xE17A,
    0xE184, 0xE19A, 0xE1A0, 0xE1CA, 0xE1D0, 0xE20C, 0xE220, 0xE224, 0xE230, 0xE236, 0xE23A, 0xE256, 0xE258, 0xE25A,
    0xE272, 0xE29E, 0xE2A0, 0xE2B8, 0xE2C2, 0xE2C4, 0xE2CE, 0xE2D6, 0xE2F0, 0xE308, 0xE30A, 0xE30C, 0xE30E, 0xE310,
    0xE32A, 0xE390, 0xE39E, 0xE3B4, 0xE3D0, 0xE3D4, 0xE40C, 0xE434, 0xE464, 0xE466, 0xE46A, 0xE4A6, 0xE4E0, 0xE4E2,
    0xE4F6, 0xE4F8, 0xE564, 0xE5D4, 0xE5DA, 0xE5DE, 0xE628, 0xE63A, 0xE66C, 0xE67C, 0xE6B6, 0xE702, 0xE704, 0xE710,
    0xE7A0, 0xE8F8, 0xE914, 0xE956, 0xE958, 0xE9C4, 0xEA20, 0xEA22, 0xEA24, 0xEADC, 0xEAF8, 0xEB1E, 0xEB20, 0xEB22,
    0xEB2A, 0xEC24, 0xEDDE, 0xEDF6, 0xEE48,
};

}  // namespace

// Character index 0 is FreeType's answer for a character the font lacks, so each icon must give
// something else. A missing one is reported by its code and the loop goes on, which lists all the
// gaps in one run.
TEST(EmbeddedFonts, BothWeightsHaveEveryIconInUse) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (auto data : {vitrine::icons::phosphor_regular(), vitrine::icons::phosphor_fill()}) {
        FT_Face face = nullptr;
        ASSERT_EQ(FT_New_Memory_Face(library, data.data(), static_cast<FT_Long>(data.size()), 0, &face), 0);
        for (char32_t c : used_icons) EXPECT_NE(FT_Get_Char_Index(face, c), 0u) << std::hex << uint32_t(c);
        // The face is released before the library that owns it.
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
}

TEST(FontFamilies, IconsFollowTheFirstProportionalFontAndFallbacksCloseBothFamilies) {
    vitrine::FontFamilies families = vitrine::load_font_families();
    // Turns a family's indices into face names, so the checks do not depend on where a face sits
    // in the shared list.
    auto names = [&](const std::vector<size_t>& family) {
        std::vector<std::string> out;
        for (size_t index : family) out.push_back(families.faces[index].name);
        return out;
    };
    auto proportional = names(families.proportional), monospace = names(families.monospace);
    // Guards the fixed index 1 and the start of the fallback range at index 2 below.
    ASSERT_GE(proportional.size(), 2u);
    EXPECT_EQ(proportional[1], "phosphor");
    auto fill = names(families.phosphor_fill);
    // The regular icons come after the filled ones, so an icon missing from the filled face can
    // still be drawn.
    EXPECT_EQ(fill, (std::vector<std::string>{proportional[0], "phosphor-fill", "phosphor"}));
    EXPECT_EQ(names(families.phosphor), (std::vector<std::string>{proportional[0], "phosphor"}));
    // The fallbacks, in the same order at the end of both text families.
    std::vector<std::string> fallbacks(proportional.begin() + 2, proportional.end());
    for (const std::string& name : fallbacks) EXPECT_TRUE(name.starts_with("system:")) << name;
    // Without this, stepping back from the end by the number of fallbacks could pass the start of
    // the list.
    ASSERT_GE(monospace.size(), fallbacks.size());
    EXPECT_TRUE(std::equal(fallbacks.begin(), fallbacks.end(), monospace.end() - static_cast<long>(fallbacks.size())));
}

TEST(FontFamilies, AnIconFontInstalledTwiceReplacesItsFamily) {
    vitrine::FontFamilies families;
    families.faces.push_back({"base", {}, {}});
    families.proportional = {0};
    vitrine::install_icon_font(families, "phosphor", vitrine::icons::phosphor_regular());
    vitrine::install_icon_font(families, "phosphor", vitrine::icons::phosphor_regular());
    // The base is face 0 and the two installs add faces 1 and 2. The family must name the newer
    // face alone, not {0, 1, 2}.
    EXPECT_EQ(families.phosphor, (std::vector<size_t>{0, 2}));
    vitrine::FontFamilies empty;
    vitrine::install_icon_font(empty, "phosphor-fill", vitrine::icons::phosphor_fill());
    // With no proportional font to put first, the family holds just the icon face, which is the
    // first in the list.
    EXPECT_EQ(empty.phosphor_fill, (std::vector<size_t>{0}));
}

// The text the interface writes (sizes "2 B \u2192 110 B", ellipses, dashes) draws from the fallbacks where
// the base font lacks a character; a fallback the font lookup missed showed as U+FFFD.
TEST(FontFamilies, TheTextFontsDrawTheArrowsAndPunctuationTheInterfaceWrites) {
    vitrine::FontFamilies families = vitrine::load_font_families();
    ImFontAtlas atlas;
    vitrine::FontSet set = vitrine::build_fonts(atlas, families, 1.0f);
    for (vitrine::TextStyle style : {vitrine::TextStyle::Body, vitrine::TextStyle::Monospace})
        for (ImWchar c : {ImWchar(0x2192), ImWchar(0x2026), ImWchar(0x2014), ImWchar(0x2022)})
            EXPECT_NE(set[style]->FindGlyphNoFallback(c), nullptr) << std::hex << c;
}
