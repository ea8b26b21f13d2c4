// A settings file of the test's own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vitrine_test {

// Points the settings file into a fresh folder for one test.
class ScratchConfig {
public:
    ScratchConfig() {
        char pattern[] = "/tmp/zarnik-config-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
    ~ScratchConfig() {
        if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::filesystem::path settings_file() const { return folder_ / "com.velmora.zarnik" / "settings.toml"; }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::optional<std::string> old_;
};

}  // namespace vitrine_test
