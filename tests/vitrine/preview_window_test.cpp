// The window's side of the preview: which selection starts a load, when the running one stands, and
// which answers count.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/preview/refresh.hpp"
#include "vitrine/viewer/seams.hpp"
#include "vitrine/window/passwords.hpp"
#include "vitrine/window/slots.hpp"

using namespace vitrine;
using shell_test::Shell;

namespace {

size_t row_named(const window::ArchiveWindow& window, std::string_view name) {
    for (size_t i = 0; i < window.row_count(); ++i)
        if (window.row(i).name == name) return i;
    ADD_FAILURE() << "no row " << name;
    return 0;
}

// Runs the preview step until the content is no longer Loading.
void settle(window::ArchiveWindow& window, Shell& shell) {
    for (int i = 0; i < 500 && std::holds_alternative<preview::Loading>(window.preview.content); ++i) {
        preview::run_preview_loader(window, shell.host, shell.shared());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(PreviewWindow, SelectionsStartLoadsAndOnlyTheNewestAnswerCounts) {
    testkit::TempDir dir;
    std::ofstream(dir / "a.txt") << "abc\r\ndef\n";
    std::ofstream(dir / "b.txt") << "b";
    std::filesystem::create_directory(dir / "folder");
    Shell shell;
    window::ArchiveWindow& window = shell.main();
    viewer::navigate_to(window, shell.shared(), dir.path());
    preview::PreviewState& state = window.preview;

    window.selection.insert(row_named(window, "a.txt"));
    EXPECT_FALSE(preview::run_preview_loader(window, shell.host, shell.shared()));
    EXPECT_EQ(state.key, "d:" + (dir / "a.txt").string() + "|Auto");
    const uint64_t first = state.generation;
    settle(window, shell);
    ASSERT_TRUE(std::holds_alternative<preview::Text>(state.content));
    EXPECT_EQ(*std::get<preview::Text>(state.content).lines, (std::vector<std::string>{"abc", "def"}));
    // The same item again reads nothing.
    preview::run_preview_loader(window, shell.host, shell.shared());
    EXPECT_EQ(state.generation, first);

    // The Hex choice makes another key, so the same item loads again as a dump.
    state.hex = true;
    window::reset_preview(state);
    preview::run_preview_loader(window, shell.host, shell.shared());
    EXPECT_EQ(state.key, "d:" + (dir / "a.txt").string() + "|Hex");
    settle(window, shell);
    ASSERT_TRUE(std::holds_alternative<preview::Hex>(state.content));
    EXPECT_EQ(std::get<preview::Hex>(state.content).bytes->size(), 9u);

    // Two rows, or a folder: nothing to show, and the running load goes stale.
    auto running = state.cancel;
    window.selection.insert(row_named(window, "b.txt"));
    preview::run_preview_loader(window, shell.host, shell.shared());
    EXPECT_TRUE(std::holds_alternative<preview::Empty>(state.content));
    EXPECT_FALSE(state.key);
    EXPECT_TRUE(running->is_set());
    window.selection.clear();
    window.selection.insert(row_named(window, "folder"));
    preview::run_preview_loader(window, shell.host, shell.shared());
    EXPECT_TRUE(std::holds_alternative<preview::Empty>(state.content));

    // An answer of an older generation is dropped even for the same kind of item.
    window.selection.clear();
    window.selection.insert(row_named(window, "b.txt"));
    preview::run_preview_loader(window, shell.host, shell.shared());
    state.reply.send({state.generation - 1, preview::MessageResult{"old"}});
    settle(window, shell);
    EXPECT_FALSE(std::holds_alternative<preview::Message>(state.content));

    // A password answer is what the frame turns into the unlock prompt.
    state.reply.send({state.generation, preview::PasswordRequiredResult{}});
    EXPECT_TRUE(preview::run_preview_loader(window, shell.host, shell.shared()));
    EXPECT_TRUE(state.password_required());
}

}  // namespace
