/*
 * Decodes the embedded logo PNG, shrinks it and hands it to the host as a texture, once for each
 * ImGui context. logo_texture looks the current context up in a shared map and on a miss decodes,
 * uploads and registers a shutdown hook that removes the entry again. draw_logo goes through
 * logo_texture each time, so a context must be current when either is called.
 */
#include "vitrine/logo.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "vitrine/host/context.hpp"
#include "vitrine/host/host.hpp"
#include "vitrine/icons/embedded.hpp"

namespace vitrine {

namespace {

// Larger pictures are refused before their pixels are allocated.
constexpr uint64_t max_decoded_pixels = 64ull << 20;

// Area-averaged reduction: each target pixel is the mean of the source pixels it covers (whole
// pixels; the logo's sides divide evenly).
RgbaImage reduce(const RgbaImage& source, uint32_t width, uint32_t height) {
    RgbaImage out{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    for (uint32_t y = 0; y < height; ++y) {
        uint32_t y0 = uint32_t(uint64_t(y) * source.height / height);
        // The span holds at least one source row, so count below cannot be 0. From 1024 rows to
        // 256, y = 1 covers source rows 4 to 7. The products are taken in 64 bits so that they do
        // not wrap.
        uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(y + 1) * source.height / height));
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t x0 = uint32_t(uint64_t(x) * source.width / width);
            uint32_t x1 = std::max(x0 + 1, uint32_t(uint64_t(x + 1) * source.width / width));
            uint64_t sum[4] = {};
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += source.pixels[(size_t(sy) * source.width + sx) * 4 + c];
            uint64_t count = uint64_t(y1 - y0) * (x1 - x0);
            // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives (7 + 2) / 4
            // = 2.
            for (int c = 0; c < 4; ++c)
                out.pixels[(size_t(y) * width + x) * 4 + c] = uint8_t((sum[c] + count / 2) / count);
        }
    }
    return out;
}

// Texture ids by toolkit context; an entry goes when its context shuts down, so that a later
// context at the same address makes its own.
std::map<ImGuiContext*, uint64_t>& logo_textures() {
    static std::map<ImGuiContext*, uint64_t> textures;
    return textures;
}

void forget_context(ImGuiContext* context, ImGuiContextHook*) { logo_textures().erase(context); }

}  // namespace

std::optional<RgbaImage> decode_png_fitted(std::span<const uint8_t> png, uint32_t max_side) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    // The begin call has filled in the file's own format. Setting RGBA before the finish call
    // makes libpng convert to the 4 bytes a pixel that reduce() relies on.
    image.format = PNG_FORMAT_RGBA;
    if (image.width == 0 || image.height == 0 || uint64_t(image.width) * image.height > max_decoded_pixels) {
        png_image_free(&image);
        return std::nullopt;
    }
    RgbaImage decoded{image.width, image.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    // A max_side of 0 means no limit, and a picture that already fits is not enlarged.
    if (max_side == 0 || (decoded.width <= max_side && decoded.height <= max_side)) return decoded;
    double scale = double(max_side) / std::max(decoded.width, decoded.height);
    // 1000 x 500 with a max_side of 256 has a scale of 0.256 and becomes 256 x 128. At 1000 x 1
    // the height would round to 0, so it is raised to 1.
    auto side = [&](uint32_t length) { return std::max<uint32_t>(1, uint32_t(std::lround(length * scale))); };
    return reduce(decoded, side(decoded.width), side(decoded.height));
}

LogoImage logo_texture(host::Host& host, float size) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    auto& textures = logo_textures();
    auto found = textures.find(context);
    if (found == textures.end()) {
        uint64_t texture = 0;
        if (auto image = decode_png_fitted(icons::logo_png(), 256))
            texture = host.set_texture("zarnik-logo", image->width, image->height, image->pixels);
        // A logo that cannot be made is not tried again every frame.
        found = textures.emplace(context, texture).first;
        // Added together with the map entry, so each context gets one hook. ImGui keeps its own
        // copy, so a local variable will do.
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = forget_context;
        ImGui::AddContextHook(context, &hook);
    }
    return {found->second, size};
}

void draw_logo(host::Host& host, float size) {
    LogoImage logo = logo_texture(host, size);
    float side = logo.size * host::ui_scale();
    // An empty item of the same size keeps the layout unchanged when there is no texture.
    if (logo.texture == 0) {
        ImGui::Dummy(ImVec2(side, side));
        return;
    }
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(logo.texture)), ImVec2(side, side));
}

}  // namespace vitrine
