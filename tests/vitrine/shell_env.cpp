// The shell's suites run with a private settings folder, and with an xdg-open that only records
// its argument (in $XDG_OPEN_LOG), sleeps $XDG_OPEN_SLEEP seconds and exits with $XDG_OPEN_STATUS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit.hpp"

namespace {

class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<testkit::TempDir>();
        std::filesystem::create_directories(dir_->path() / "bin");
        std::filesystem::path shim = dir_->path() / "bin" / "xdg-open";
        std::ofstream(shim) << "#!/bin/sh\n"
                               "printf '%s\\n' \"$*\" >> \"${XDG_OPEN_LOG:-/dev/null}\"\n"
                               "sleep \"${XDG_OPEN_SLEEP:-0}\"\n"
                               "exit \"${XDG_OPEN_STATUS:-0}\"\n";
        std::filesystem::permissions(shim, std::filesystem::perms::owner_all);
        std::string path = (dir_->path() / "bin").string() + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        setenv("HOME", dir_->path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_->path() / "config").c_str(), 1);
    }
    void TearDown() override { dir_.reset(); }

private:
    std::unique_ptr<testkit::TempDir> dir_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
