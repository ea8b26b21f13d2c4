/*
 * Turns screen sizes, label widths and the add dialog's state into plain numbers and strings that
 * drawing code can use. The measures grow with the space given, are held between limits, and give
 * way again when space is short. The label functions read the dialog without changing it, and the
 * encryption text also asks the availability table what the format allows. Apart from two constant
 * palettes, nothing is kept between calls.
 */
#include "vitrine/add_dialog/layout.hpp"

#include <algorithm>

#include "vitrine/add_dialog/add_dialog.hpp"
#include "vitrine/add_dialog/availability.hpp"
#include "vitrine/text.hpp"

namespace vitrine::add_dialog {

// Both palettes are function statics, built on first use and never changed, so the returned
// reference stays valid across frames and theme switches.
const DialogPalette& dialog_palette(bool dark) {
    static const DialogPalette dark_palette{.text = {232, 231, 238},
                                            .text_muted = {149, 148, 162},
                                            .surface = {24, 23, 29},
                                            .border = {42, 41, 52},
                                            .tone1 = {31, 30, 38},
                                            .tone2 = {42, 41, 51},
                                            .tone3 = {43, 42, 53},
                                            .tone4 = {17, 16, 21},
                                            .tone5 = {39, 38, 48},
                                            .tone6 = {49, 48, 60},
                                            .tone7 = {58, 57, 71},
                                            .tone8 = {30, 29, 36},
                                            .accent = {100, 80, 230},
                                            .accent_strong = {116, 97, 242},
                                            .accent_soft = {156, 139, 255},
                                            .on_accent = {255, 255, 255},
                                            .tone9 = {39, 38, 49},
                                            .success = {47, 211, 154},
                                            .warning = {245, 179, 63},
                                            .error = {255, 107, 107},
                                            .info = {91, 155, 255},
                                            .dark = true};
    static const DialogPalette light_palette{.text = {24, 24, 27},
                                             .text_muted = {107, 107, 119},
                                             .surface = {255, 255, 255},
                                             .border = {225, 225, 232},
                                             .tone1 = {244, 244, 248},
                                             .tone2 = {228, 228, 237},
                                             .tone3 = {255, 255, 255},
                                             .tone4 = {239, 239, 245},
                                             .tone5 = {234, 234, 242},
                                             .tone6 = {223, 223, 233},
                                             .tone7 = {211, 211, 224},
                                             .tone8 = {246, 246, 250},
                                             .accent = {109, 76, 230},
                                             .accent_strong = {94, 60, 217},
                                             .accent_soft = {139, 63, 232},
                                             .on_accent = {255, 255, 255},
                                             .tone9 = {223, 223, 233},
                                             .success = {5, 150, 105},
                                             .warning = {217, 119, 6},
                                             .error = {220, 38, 38},
                                             .info = {37, 99, 235},
                                             .dark = false};
    return dark ? dark_palette : light_palette;
}

// Above 680 points the dialog takes 70% of the extra width: a 1000-point screen gives 320 * 0.7 +
// 620 = 844. The second line keeps a 32-point margin on narrow screens, so 600 gives 568 rather
// than 620, but the width never falls below 460.
float dialog_width(float w) {
    float width = std::clamp(std::max(w - 680, 0.0f) * 0.7f + 620, 560.0f, 1120.0f);
    return std::min(width, std::max(w - 32, 460.0f));
}

// Same shape as dialog_width: a height of 900 gives 480 * 0.65 + 260 = 572, and 1080 reaches the
// 640 cap. The last line reserves 160 points outside the tab area, so 400 gives 240, with 180 as
// the least.
float content_height(float h) {
    float height = std::clamp(std::max(h - 420, 0.0f) * 0.65f + 260, 220.0f, 640.0f);
    return std::min(height, std::max(h - 160, 180.0f));
}

// The constants assume six tabs: 260 is six paddings of 40 plus five gaps of 4, and the 10 is five
// gaps of 2. Adding a tab label means changing them. With 616 available and labels of 400, w is
// 600 and 660 does not fit, so the padding becomes (600 - 400 - 10) / 6, about 31.7. At the floor
// of 24 the tabs can still be wider than the bar.
TabSpacing tab_spacing(float available_width, float label_widths) {
    float w = std::max(available_width - 16, 1.0f);
    if (label_widths + 260 > w) return {std::clamp((w - label_widths - 10) / 6, 24.0f, 40.0f), 2};
    return {40, 4};
}

OptionColumns option_columns(float a) {
    float gap = std::clamp(0.032f * a, 14.0f, 32.0f);
    float s = std::max(a - gap, 1.0f);
    // The widest the left column may get: the right one keeps 215 points, or 45% of the space when
    // that is less.
    float l0 = std::max(s - std::min(0.45f * s, 215.0f), 1.0f);
    float c = a >= 610 ? 310.0f : 296.0f;
    // The left column aims for 54% but not under c. Taking min(c, l0) as the lower bound lets the
    // right column's share win when space is short: for a = 400, s is 386 and l0 is 212.3, so left
    // is 212.3 and right 173.7.
    float left = std::min(std::clamp(0.54f * s, std::min(c, l0), 560.0f), l0);
    return {gap, left, std::max(s - left, 1.0f)};
}

// Levels are grouped in pairs after 0, and everything above 8 reads as "Best", so no value is left
// without a name.
std::string_view level_name(uint8_t level) {
    if (level == 0) return "Store";
    if (level <= 2) return "Fastest";
    if (level <= 4) return "Fast";
    if (level <= 6) return "Normal";
    if (level <= 8) return "Good";
    return "Best";
}

// The table is indexed by the enum's numeric value, so its order must follow arkiv::Method. A
// value past its end reads as "Automatic".
std::string_view method_label(arkiv::Method method) {
    static constexpr std::string_view labels[] = {"Store", "Deflate", "Deflate64", "BZip2", "LZMA",
                                                  "LZMA2", "PPMd",    "Zstandard", "RAR5"};
    return uint8_t(method) < std::size(labels) ? labels[uint8_t(method)] : "Automatic";
}

std::string size_label(std::optional<uint64_t> bytes) { return bytes ? format_size(*bytes) : "Automatic"; }

// Uses the same test as plan_submission, so the count on the button matches the archives planned;
// `separate` with a single source still makes one.
std::string create_label(const AddDialog& d) {
    if (d.separate && d.sources.size() >= 2) return "Create " + std::to_string(d.sources.size()) + " archives";
    return "Create archive";
}

// Covers only what is cheap to test each frame. An enabled button can still be refused by
// plan_submission, for example over the volume size or the filter date.
bool can_create(const AddDialog& d) {
    return !d.sources.empty() && !trim(d.name).empty() && !trim(d.folder).empty() &&
           (d.password_shown || d.password.view() == d.password_confirm.view());
}

EncryptionStatus encryption_status(const AddDialog& d) {
    if (!available(d, Option::Password))
        return {std::string(arkiv::name(d.format)) + " archives cannot be encrypted", false};
    if (d.password.empty()) return {"No password", false};
    std::string method = d.format == arkiv::Format::Zip && d.zip_legacy ? "ZipCrypto" : "AES-256";
    // The flag may stay set while the format cannot hide names, so it counts only together with
    // availability.
    bool hidden = d.encrypt_names && available(d, Option::EncryptNames);
    return {"Protected with " + method + (hidden ? ", file names hidden" : ""), true};
}

}  // namespace vitrine::add_dialog
