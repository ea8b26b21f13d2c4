// The launch requests that come from the desktop rather than a terminal: the desktop entry's
// command lines and the Services handler.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "cli.hpp"
#include "service_handler.hpp"
#include "testkit.hpp"

using namespace zarnik;
using osbridge::services::ServiceAction;

namespace {

// Starts from a placeholder name, "x". Its three parents are, in turn, the fixtures' folder, tests
// and the repository's root.
std::filesystem::path desktop_entry() {
    // The fixtures' folder, tests/fixtures, lies two folders below the repository's root.
    return testkit::repo_fixture("x").parent_path().parent_path().parent_path() /
           "packaging/linux/com.velmora.zarnik.desktop";
}

// Each group's Exec line of the desktop entry, by group name.
std::map<std::string, std::string> exec_lines() {
    // If the file can't be opened, the loop ends at once and the map stays empty, which the
    // caller's size check then reports.
    std::ifstream in(desktop_entry());
    std::map<std::string, std::string> lines;
    std::string group, line;
    while (std::getline(in, line)) {
        // The group is stored with its brackets, so the expected keys below carry them too. A
        // second Exec line in the same group would replace the first.
        if (line.starts_with('[')) group = line;
        else if (line.starts_with("Exec=")) lines[group] = line.substr(5);
    }
    return lines;
}

// The launcher's expansion: %f becomes one file, %F every file, each its own argument.
std::vector<std::string> expand(const std::string& exec, const std::vector<std::string>& files) {
    std::vector<std::string> args;
    // Words are split at white space alone, without any quoting. File names are put in afterwards
    // as whole arguments, so "/d/b c.7z" stays in one piece.
    std::istringstream words(exec);
    for (std::string word; words >> word;) {
        if (word == "%F") args.insert(args.end(), files.begin(), files.end());
        else if (word == "%f") args.push_back(files.front());
        else args.push_back(word);
    }
    return args;
}

}  // namespace

TEST(DesktopEntry, ValidAndEachCommandLineGivesItsRequest) {
    // The validator is an optional tool. Without it only this part is skipped, and the command
    // lines are still checked.
    if (testkit::have_tool("desktop-file-validate")) {
        auto r = testkit::run("desktop-file-validate " + testkit::sh_quote(desktop_entry().string()));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // Output is refused even with exit code 0, so mere warnings fail the test as well.
        EXPECT_EQ(r.out, "");
    }
    // The space in the second name shows whether argument boundaries survive. The paths are
    // absolute, so the working directory must not appear in the results.
    const std::vector<std::string> files = {"/d/a.zip", "/d/b c.7z"};
    const std::vector<std::filesystem::path> paths(files.begin(), files.end());
    // The main entry opens just the first file, as its Exec line takes one, while the actions pass
    // both files in a single request.
    const std::map<std::string, LaunchRequest> expected = {
        {"[Desktop Entry]", LaunchOpen{"/d/a.zip"}},
        {"[Desktop Action Compress]", LaunchAdd{.paths = paths, .output = std::nullopt, .dialog = true}},
        {"[Desktop Action ExtractHere]",
         LaunchExtract{.paths = paths, .shrink = false, .mode = LaunchExtractMode::Here}},
        {"[Desktop Action ExtractToFolder]",
         LaunchExtract{.paths = paths, .shrink = false, .mode = LaunchExtractMode::ToFolder}},
        {"[Desktop Action ShrinkExtractHere]",
         LaunchExtract{.paths = paths, .shrink = true, .mode = LaunchExtractMode::Here}},
    };
    auto lines = exec_lines();
    // Equal sizes together with the lookup of each expected group below rule out a group with an
    // Exec line that this test doesn't know.
    ASSERT_EQ(lines.size(), expected.size());
    for (const auto& [group, request] : expected) {
        ASSERT_TRUE(lines.count(group)) << group;
        auto args = expand(lines[group], files);
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.front(), "zarnik") << group;
        // The parser takes the arguments without the program's name, hence begin() + 1.
        auto outcome = cli::parse("/ignored", std::vector<std::string>(args.begin() + 1, args.end()));
        ASSERT_TRUE(std::holds_alternative<LaunchRequest>(outcome)) << group;
        EXPECT_EQ(std::get<LaunchRequest>(outcome), request) << group;
    }
}

TEST(ServiceHandler, RequestsPerActionAndWakeUp) {
    const std::vector<std::filesystem::path> five = {"/a", "/b", "/c", "/d", "/e"};
    int wakes = 0;
    auto [sender, receiver] = codecs::unbounded_channel<LaunchRequest>();
    auto jobs = std::make_shared<conveyor::Conveyor>(conveyor::JobSettings{});
    // Stands in for the GUI's wake-up, so that the calls can be counted.
    jobs->set_change_callback([&] { ++wakes; });
    auto handler = service_handler(std::move(sender), jobs);
    // Empties the channel, so each check sees only the requests sent since the one before.
    auto drain = [&receiver] {
        std::vector<LaunchRequest> got;
        while (auto request = receiver.try_recv()) got.push_back(std::move(*request));
        return got;
    };

    ASSERT_TRUE(handler(five, ServiceAction::Compress));
    EXPECT_EQ(drain(), (std::vector<LaunchRequest>{LaunchAdd{.paths = five, .output = std::nullopt, .dialog = true}}));
    ASSERT_TRUE(handler(five, ServiceAction::OpenWith));
    // OpenWith sends one request per file, in the order given, whereas Compress above put all five
    // files into one.
    std::vector<LaunchRequest> opens;
    for (const auto& p : five) opens.emplace_back(LaunchOpen{p});
    EXPECT_EQ(drain(), opens);
    ASSERT_TRUE(handler({"/a"}, ServiceAction::ShrinkExtractHere));
    EXPECT_EQ(
        drain(),
        (std::vector<LaunchRequest>{LaunchExtract{.paths = {"/a"}, .shrink = true, .mode = LaunchExtractMode::Here}}));
    // Three accepted calls give three wake-ups, although OpenWith alone sent five requests: the
    // wake-up belongs to the call, not to the request.
    EXPECT_EQ(wakes, 3);

    // Once the GUI's end is gone nothing is sent, and nobody is woken.
    receiver.close();
    auto refused = handler(five, ServiceAction::ExtractHere);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Zarnik is shutting down");
    EXPECT_EQ(wakes, 3);
    // Without the job queue the requests still go; only the wake-up is skipped.
    auto [sender2, receiver2] = codecs::unbounded_channel<LaunchRequest>();
    // An empty weak_ptr acts like a queue that has already been destroyed.
    auto orphan = service_handler(std::move(sender2), std::weak_ptr<conveyor::Conveyor>());
    EXPECT_TRUE(orphan({"/a"}, ServiceAction::ExtractToFolder));
    EXPECT_TRUE(receiver2.try_recv());
}
