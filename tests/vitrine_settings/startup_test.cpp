// The program's start-up reads the settings without ever writing: whatever the command line, no file
// appears in the configuration folders and an existing settings file keeps every byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testkit.hpp"

namespace {

namespace fs = std::filesystem;

// Every path below root with its bytes (folders with none).
std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[e.path().string()] = e.is_regular_file() ? testkit::read_file(e.path()) : std::vector<uint8_t>{};
    return out;
}

TEST(SettingsStartUp, NoCommandWritesTheConfiguration) {
    struct Setup {
        std::string content;  // of an existing settings file; empty: none
        bool with_xdg;        // under XDG_CONFIG_HOME, else under HOME/.config
    };
    const Setup setups[] = {{"", true},
                            {"theme = \"Dark\"\n", true},
                            {"theme = \"dark\"\n", true},
                            {"[jobs\n", true},
                            {"", false},
                            {"theme = \"dark\"\n", false}};
    std::string zarnik = testkit::sh_quote(testkit::built("zarnik").string());
    std::string sample = testkit::sh_quote(testkit::repo_fixture("sample.zip").string());
    for (const auto& [content, with_xdg] : setups) {
        testkit::TempDir dir;
        fs::create_directories(dir / "home");
        fs::create_directories(dir / "xdg");
        fs::path config = with_xdg ? dir / "xdg" : dir / "home/.config";
        if (!content.empty()) {
            fs::create_directories(config / "com.velmora.zarnik");
            testkit::write_file(config / "com.velmora.zarnik/settings.toml", content);
        }
        auto before = snapshot(dir.path());
        std::string env = "HOME=" + testkit::sh_quote((dir / "home").string()) + " XDG_CONFIG_HOME=" +
                          (with_xdg ? testkit::sh_quote((dir / "xdg").string()) : std::string());
        for (const std::string& args : {std::string("--version"), "list " + sample, std::string()}) {
            auto r = testkit::run("cd " + testkit::sh_quote(dir.path().string()) + " && env " + env + " " + zarnik +
                                  " " + args);
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            EXPECT_EQ(snapshot(dir.path()), before) << "zarnik " << args << " with " << content;
        }
    }
}

}  // namespace
