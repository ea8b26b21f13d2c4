/*
 * Checks the About window's sizes and links, the decoding and sharing of the logo, and the
 * wizard's colours and answers. The sizes, colours and decoder are tested as plain functions,
 * while logo textures need a headless toolkit frame and a fake host that records what was made.
 * The wizard runs against a fake shell, with pickers that return prepared answers, and its effect
 * is read back from the window and the job list.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>

#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/about.hpp"
#include "vitrine/icons/embedded.hpp"
#include "vitrine/logo.hpp"
#include "vitrine/window/archive_window.hpp"
#include "vitrine/wizard.hpp"

using namespace vitrine;
using shell_test::HeadlessFrame;
using shell_test::Shell;
namespace fs = std::filesystem;

// The result is the larger of 280 and the sum of the widths plus 32: 50+60+70+32 is 212 and
// becomes 280, while 90+100+110+32 gives 332.
TEST(About, ContentIsWideEnoughForItsLinksAndNeverNarrowerThan280) {
    struct Case {
        std::vector<float> links;
        float content;
    };
    const Case cases[] = {
        {{50, 60, 70}, 280},     // short links: the minimum
        {{90, 100, 110}, 332},   // their widths plus 32
        {{200, 200, 200}, 632},  // wider than any window asks for: still not cut
    };
    for (const Case& c : cases) EXPECT_EQ(about_content_width(c.links), c.content) << c.links[0];
    const float links[] = {90, 100, 110};
    EXPECT_EQ(about_links_row_width(links), 332);
    ASSERT_EQ(about_links().size(), 3u);
    EXPECT_EQ(about_links()[0].label, "Project page");
    EXPECT_EQ(about_links()[1].label, "Terms of use");
    EXPECT_EQ(about_links()[2].label, "Privacy policy");
}

TEST(Logo, DecodedOncePerToolkitContextAt256Pixels) {
    shell_test::FakeHost host;
    {
        // The inner scope ends this frame and its context before the second one is made further
        // down.
        HeadlessFrame frame;
        // The About window twice, the start page and the job window: one texture.
        LogoImage about = logo_texture(host, 64);
        LogoImage again = logo_texture(host, 64);
        LogoImage start = logo_texture(host, 96);
        EXPECT_EQ(host.textures, std::vector<std::string>{"zarnik-logo"});
        EXPECT_NE(about.texture, 0u);
        EXPECT_EQ(again.texture, about.texture);
        EXPECT_EQ(start.texture, about.texture);
        // The size asked for is returned with the image, although the texture is shared with the
        // 64 point ones.
        EXPECT_EQ(start.size, 96);
    }
    // Another native window's context makes its own.
    HeadlessFrame other;
    logo_texture(host, 64);
    EXPECT_EQ(host.textures.size(), 2u);

    auto logo = decode_png_fitted(icons::logo_png(), 256);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width, 256u);
    EXPECT_EQ(logo->height, 256u);
    EXPECT_EQ(logo->pixels.size(), 256u * 256 * 4);
    // The corner is outside the rounded square, the centre inside it.
    EXPECT_EQ(logo->pixels[3], 0);
    // Four bytes a pixel with alpha last: row 128, column 128 is pixel 32896, so its alpha is byte
    // 131587.
    EXPECT_EQ(logo->pixels[(128 * 256 + 128) * 4 + 3], 255);
}

TEST(Logo, DamagedPngGivesNoImage) {
    std::vector<uint8_t> png(icons::logo_png().begin(), icons::logo_png().end());
    std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
    EXPECT_FALSE(decode_png_fitted(truncated, 256));
    std::vector<uint8_t> flipped = png;
    flipped[png.size() / 2] ^= 0xff;  // inside the compressed data
    EXPECT_FALSE(decode_png_fitted(flipped, 256));
    EXPECT_FALSE(decode_png_fitted({}, 256));
    // A header claiming 100000 x 100000 pixels is refused before anything is allocated.
    std::vector<uint8_t> huge = png;
    // 100000 is 0x000186a0, written with the highest byte first as PNG requires.
    const uint8_t side[4] = {0x00, 0x01, 0x86, 0xa0};
    // The 8 byte signature, 4 byte length and 4 byte chunk type come first, so the width starts at
    // byte 16 and the height at 20.
    std::copy(side, side + 4, huge.begin() + 16);
    std::copy(side, side + 4, huge.begin() + 20);
    // The checksum covers the chunk type and its 13 data bytes, 17 from byte 12 on, and is stored
    // at byte 29. With it corrected, the decoder cannot refuse the file for a bad checksum and has
    // to judge the size.
    uint32_t crc = uint32_t(crc32(0, huge.data() + 12, 17));  // the header chunk stays valid
    for (int i = 0; i < 4; ++i) huge[29 + i] = uint8_t(crc >> (24 - 8 * i));
    EXPECT_FALSE(decode_png_fitted(huge, 256));
}

TEST(Wizard, ChoicesTakeTheirColoursFromTheShownPalette) {
    for (bool dark : {false, true}) {
        const WindowPalette& palette = window_palette(dark);
        std::array<Color, 4> colors = wizard_colors(palette);
        EXPECT_EQ(colors, (std::array<Color, 4>{palette[12], palette[13], palette[14], palette[15]})) << dark;
    }
    // Without this, the loop would also pass if both palettes were the same.
    EXPECT_NE(wizard_colors(window_palette(true))[0], wizard_colors(window_palette(false))[0]);
    EXPECT_EQ(wizard_choices()[1].title, "Extract an archive");
}

TEST(Wizard, AnswersCloseTheWizardAndLeadToTheirTask) {
    testkit::TempDir dir;
    std::vector<fs::path> three = {dir / "a.txt", dir / "b.txt", dir / "c"};
    struct Case {
        const char* name;
        size_t choice;
        std::vector<fs::path> files;   // what the several-files picker gives
        std::optional<fs::path> file;  // what the one-file picker gives
        bool add_dialog, sheet, test_job;
        WizardFollowUp follow_up;
    };
    const Case cases[] = {
        {"create, three files", 0, three, std::nullopt, true, false, false, WizardFollowUp::None},
        {"create, cancelled", 0, {}, std::nullopt, false, false, false, WizardFollowUp::None},
        {"extract", 1, {}, dir / "x.zip", false, true, false, WizardFollowUp::None},
        {"extract, cancelled", 1, {}, std::nullopt, false, false, false, WizardFollowUp::None},
        {"test", 2, {}, dir / "x.zip", false, false, true, WizardFollowUp::None},
        {"test, cancelled", 2, {}, std::nullopt, false, false, false, WizardFollowUp::None},
        {"browse", 3, {}, std::nullopt, false, false, false, WizardFollowUp::OpenArchiveDialog},
    };
    for (const Case& c : cases) {
        Shell shell;
        window::ArchiveWindow& window = shell.main();
        window.open_dialogs.wizard = true;
        // An add dialog from before is replaced by the chosen files, and left alone otherwise.
        window.add_dialog = add_dialog::AddDialog{.sources = {"/old"}};
        // Counts calls to either picker: a cancelled picker still counts as one, and browse must
        // ask neither, since it leaves the file dialog to the caller through its follow-up.
        int picks = 0;
        WizardPickers pickers{[&] {
                                  ++picks;
                                  return c.files;
                              },
                              [&] {
                                  ++picks;
                                  return c.file;
                              }};
        EXPECT_EQ(answer_wizard(window, shell.host, shell.shared(), c.choice, pickers), c.follow_up) << c.name;
        EXPECT_FALSE(window.open_dialogs.wizard) << c.name;
        EXPECT_EQ(picks, c.choice == 3 ? 0 : 1) << c.name;
        ASSERT_TRUE(window.add_dialog) << c.name;
        // Only three chosen files replace the old dialog; cancelling or another choice must leave
        // /old in place.
        EXPECT_EQ(window.add_dialog->sources, c.add_dialog ? three : std::vector<fs::path>{"/old"}) << c.name;
        EXPECT_EQ(window.extract_sheet.has_value(), c.sheet) << c.name;
        if (c.sheet) {
            EXPECT_EQ(window.extract_sheet->archives, std::vector<fs::path>{*c.file}) << c.name;
        }
        if (c.test_job) {
            auto specs = shell.jobs.started(1);
            ASSERT_EQ(specs.size(), 1u) << c.name;
            EXPECT_EQ(std::get<conveyor::TestJob>(specs[0]).archive, *c.file) << c.name;
        } else {
            // Choices other than a confirmed test must not start a job, which includes extract: it
            // only opens its sheet.
            EXPECT_TRUE(shell.shared().jobs->snapshots().empty()) << c.name;
        }
    }
}
