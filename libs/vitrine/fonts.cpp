/*
 * Finds the system's fonts, arranges them into ordered families and builds those into the
 * toolkit's atlas. load_font_families reads the files into one list of faces, and a family is a
 * list of indices into it, so families can share a face. build_fonts walks a family in order: its
 * first face makes the font and the later ones are merged in for glyphs still missing. The atlas
 * borrows the bytes, so the FontFamilies must outlive it.
 */
#include "vitrine/fonts.hpp"

#include <fstream>
#include <system_error>

#include "osbridge/appearance.hpp"
#include "vitrine/icons/embedded.hpp"

namespace vitrine {

namespace {

// Latin, general punctuation (bullets, dashes, ellipses), arrows and the replacement character.
const ImWchar text_ranges[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F,
                               0x2190, 0x21FF, 0xFFFD, 0xFFFD, 0};
// The icons lie in the Private Use Area.
const ImWchar icon_ranges[] = {0xE000, 0xF8FF, 0};
// What the fallbacks add: punctuation, arrows, shapes, symbols and dingbats.
const ImWchar fallback_ranges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x25A0, 0x27BF, 0xFFFD, 0xFFFD, 0};

std::optional<FontFace> read_font_file(const std::filesystem::path& path, std::string name) {
    std::error_code ec;
    // The error_code overloads turn a missing or forbidden path into an empty result instead of an
    // exception.
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    uintmax_t size = std::filesystem::file_size(path, ec);
    // Font files are a few MiB at most; anything larger is not one to hold in memory.
    if (ec || size == 0 || size > (64u << 20)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    FontFace face;
    face.name = std::move(name);
    face.owned.resize(static_cast<size_t>(size));
    // A file that shrank after its size was taken fails here, rather than leaving a tail of zero
    // bytes in the font.
    if (!in.read(reinterpret_cast<char*>(face.owned.data()), static_cast<std::streamsize>(size))) return std::nullopt;
    // The span points into owned's heap buffer, which stays in place when the face is moved. A
    // copied face would still point at the original's bytes.
    face.data = face.owned;
    return face;
}

// The base font keeps the lead: [0, 3] with face 5 becomes [0, 5, 3].
void insert_at_one(std::vector<size_t>& family, size_t face) {
    family.insert(family.begin() + (family.empty() ? 0 : 1), face);
}

// The tables are static because ImGui keeps the pointer until the atlas is built. The first prefix
// matches both icon faces; base fonts fall through to the text ranges.
const ImWchar* ranges_for(const FontFace& face) {
    if (face.name.starts_with("phosphor")) return icon_ranges;
    if (face.name.starts_with("system:")) return fallback_ranges;
    return text_ranges;
}

ImFont* add_family(ImFontAtlas& atlas, const FontFamilies& families, const std::vector<size_t>& family,
                   float pixels) {
    ImFont* font = nullptr;
    for (size_t index : family) {
        const FontFace& face = families.faces[index];
        ImFontConfig config;
        config.MergeMode = font != nullptr;
        // The bytes belong to the FontFamilies; otherwise ImGui would free them together with the
        // atlas.
        config.FontDataOwnedByAtlas = false;
        config.SizePixels = pixels;
        config.OversampleH = 2;
        config.OversampleV = 1;
        if (face.data.empty()) {
            // The toolkit's own font, when no base font of the system could be read.
            ImFont* added = atlas.AddFontDefault(&config);
            font = font ? font : added;
            continue;
        }
        ImFont* added = atlas.AddFontFromMemoryTTF(const_cast<uint8_t*>(face.data.data()),
                                                   static_cast<int>(face.data.size()), pixels, &config,
                                                   ranges_for(face));
        font = font ? font : added;
    }
    return font;
}

}  // namespace

void install_icon_font(FontFamilies& families, const std::string& name, std::span<const uint8_t> data) {
    families.faces.push_back(FontFace{name, {}, data});
    std::vector<size_t> family = families.proportional;
    insert_at_one(family, families.faces.size() - 1);
    (name == "phosphor-fill" ? families.phosphor_fill : families.phosphor) = std::move(family);
}

FontFamilies load_font_families() {
    FontFamilies families;
    osbridge::appearance::SystemFonts system = osbridge::appearance::system_fonts();
    // Adds a face even when there is no readable file: the empty "builtin" one, which add_family
    // replaces with the toolkit's font. Both base families therefore always have a first face.
    auto add_base = [&](const std::optional<std::filesystem::path>& path) {
        std::optional<FontFace> face = path ? read_font_file(*path, path->string()) : std::nullopt;
        families.faces.push_back(face ? std::move(*face) : FontFace{"builtin", {}, {}});
        return families.faces.size() - 1;
    };
    families.proportional.push_back(add_base(system.proportional));
    families.monospace.push_back(add_base(system.monospace));

    install_icon_font(families, "phosphor", icons::phosphor_regular());
    // Comes between the two installs, each of which copies the proportional family. With faces 0
    // and 1 as base fonts, "phosphor" is [0, 2] and "phosphor-fill" becomes [0, 3, 2], so the
    // filled icon wins over the regular one.
    insert_at_one(families.proportional, families.faces.size() - 1);
    install_icon_font(families, "phosphor-fill", icons::phosphor_fill());

    for (const std::filesystem::path& path : system.fallbacks) {
        std::optional<FontFace> face = read_font_file(path, "system:" + path.string() + "#0");
        if (!face) continue;
        families.faces.push_back(std::move(*face));
        families.proportional.push_back(families.faces.size() - 1);
        families.monospace.push_back(families.faces.size() - 1);
    }
    return families;
}

FontSet build_fonts(ImFontAtlas& atlas, const FontFamilies& families, float pixel_scale) {
    // This frees the fonts of an earlier build, so pointers in an older FontSet must not be used
    // afterwards.
    atlas.Clear();
    FontSet set;
    set.pixel_scale = pixel_scale;
    for (TextStyle style : {TextStyle::Small, TextStyle::Body, TextStyle::Button, TextStyle::Heading,
                            TextStyle::Monospace}) {
        const auto& family = style == TextStyle::Monospace ? families.monospace : families.proportional;
        // Button shares Body's font, so Body has to come before it in the loop. At a pixel scale
        // of 2, Body's 13.5 points are built at 27 pixels.
        set.styles[static_cast<size_t>(style)] =
            style == TextStyle::Button ? set[TextStyle::Body]
                                       : add_family(atlas, families, family, text_style_points(style) * pixel_scale);
    }
    set.icon_fill =
        add_family(atlas, families, families.phosphor_fill, text_style_points(TextStyle::Body) * pixel_scale);
    atlas.Build();
    return set;
}

}  // namespace vitrine
