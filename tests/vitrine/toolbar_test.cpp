// Which toolbar buttons a window enables, the drop-down's entries and the highlight's fade.
#include <gtest/gtest.h>

#include "vitrine/menu/toolbar.hpp"
#include "vitrine/widgets/toolbar_button.hpp"

namespace vitrine::menu {
namespace {

using viewer::ExtractMode;

// An open archive is a target by itself, so has_targets holds inside one even with nothing
// selected, while on disk it takes a selection of archives. The contents can be changed on disk
// and inside the single ZIP; the CAB and the nested levels, which have no single format, refuse
// it.
TEST(ToolbarFacts, FollowTheWindow) {
    struct Case {
        const char* what;
        WindowFacts window;
        ToolbarFacts facts;
    };
    // Fields left out of a case keep their defaults, so an empty pair of braces is a window on
    // disk with nothing selected.
    const Case cases[] = {
        {"disk, nothing selected", {}, {.can_modify = true}},
        {"disk, one ZIP selected",
         {.selection = {0}, .has_archive_targets = true, .selection_is_archives = true, .extract_folder_label = "a"},
         {.selection = true, .can_modify = true, .has_targets = true, .shrink_possible = true, .folder_name = "a"}},
        {"disk, a text file selected", {.selection = {1}}, {.selection = true, .can_modify = true}},
        {"inside a ZIP",
         {.open_levels = 1, .single_format = arkiv::Format::Zip},
         {.archive_open = true, .can_modify = true, .has_targets = true}},
        {"inside a CAB",
         {.open_levels = 1, .single_format = arkiv::Format::Cab, .selection = {2}},
         {.archive_open = true, .selection = true, .can_modify = false, .has_targets = true}},
        {"two levels",
         {.open_levels = 2, .single_format = std::nullopt, .selection = {0}},
         {.archive_open = true, .selection = true, .can_modify = false, .has_targets = true}},
    };
    for (const Case& c : cases) EXPECT_EQ(toolbar_facts(c.window), c.facts) << c.what;
}

// All six entries are present either way, in the same order; the flag only enables or greys the
// last two.
TEST(ExtractOptions, SixEntriesWithTheFolderNameAndShrinkGated) {
    for (bool shrink : {false, true}) {
        std::vector<ExtractOption> options = extract_options("report", shrink);
        // Gathered into tuples so that one comparison covers the number, order and content of the
        // entries.
        std::vector<std::tuple<std::string, ExtractMode, bool>> seen;
        for (const auto& o : options) seen.emplace_back(o.label, o.mode, o.enabled);
        EXPECT_EQ(seen, (std::vector<std::tuple<std::string, ExtractMode, bool>>{
                            {"Extract…", ExtractMode::Dialog, true},
                            {"Extract here", ExtractMode::Here, true},
                            {"Extract to \"report/\"", ExtractMode::ToFolder, true},
                            {"Extract selected only…", ExtractMode::SelectedOnlyDialog, true},
                            {"Shrink-extract here", ExtractMode::ShrinkHere, shrink},
                            {"Shrink-extract to \"report/\"", ExtractMode::ShrinkToFolder, shrink},
                        }));
    }
}

// A full fade in takes 0.12 s, so 0.06 s gives 0.5, and another 0.1 s would pass 1 and is held
// there. Fading out runs at the same speed: 0.03 s takes off 0.25. A frame of a whole second stops
// at 0 instead of going negative.
TEST(ToolbarButton, TheHighlightFadesOverATenthOfASecondAndMore) {
    float t = 0;
    t = widgets::step_fade(t, true, 0.06f);
    EXPECT_NEAR(t, 0.5f, 1e-5);
    t = widgets::step_fade(t, true, 0.1f);
    EXPECT_EQ(t, 1.0f);
    t = widgets::step_fade(t, false, 0.03f);
    EXPECT_NEAR(t, 0.75f, 1e-5);
    t = widgets::step_fade(t, false, 1.0f);
    EXPECT_EQ(t, 0.0f);
}

// Clearing bit 0 turns 4 and 5 into 4, while 0 to 3 become 0 or 2, so that one test separates the
// two shrink modes from the rest.
TEST(ExtractMode, ShrinkModesAreThoseWithBitZeroClearedFour) {
    for (uint8_t value = 0; value <= 5; ++value)
        EXPECT_EQ(viewer::is_shrink(ExtractMode(value)), value == 4 || value == 5) << int(value);
}

}  // namespace
}  // namespace vitrine::menu
