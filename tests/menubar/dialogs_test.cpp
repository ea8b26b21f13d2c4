// The file pickers without a display: nothing is picked, and nothing waits.
#include <gtest/gtest.h>

#include <cstdlib>

#include "osbridge/dialogs.hpp"

namespace osbridge::dialogs {
namespace {

TEST(FileDialogs, WithoutADisplayEveryPickerGivesNothing) {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(pick_file(std::nullopt));
    EXPECT_TRUE(pick_files(std::filesystem::path("/")).empty());
    EXPECT_FALSE(pick_folder(std::nullopt));
}

}  // namespace
}  // namespace osbridge::dialogs
