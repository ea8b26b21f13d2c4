// A host without windows, recording what the code under test asked of it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vitrine/host/host.hpp"

namespace vitrine_test {

// Stands in for the real host: setters record their argument for the test to read, and queries
// give fixed or test-set answers.
struct FakeHost final : vitrine::host::Host {
    // Empty until the code under test sets it, which tells "not called" from "set to false".
    std::optional<bool> dark;
    std::optional<std::string> clipboard;
    std::vector<WindowCommand> commands;
    bool has_focus = true;

    // Reports failure without running the draw callback.
    bool show_window(std::string_view, const vitrine::host::WindowOptions&, const std::function<void()>&) override {
        return false;
    }
    void set_title(const std::string&) override {}
    void set_dark(bool value) override { dark = value; }
    uint64_t frame_count() const override { return 0; }
    void save_screenshot(std::filesystem::path) override {}
    void set_clipboard(const std::string& text) override { clipboard = text; }
    void window_command(WindowCommand command) override { commands.push_back(command); }
    bool focused() const override { return has_focus; }
};

// Points the settings file into a fresh folder for one test.
class ScratchConfig {
public:
    // mkdtemp writes the unique name into its argument, so the pattern must be a writable array.
    ScratchConfig() {
        char pattern[] = "/tmp/zarnik-config-XXXXXX";
        folder_ = ::mkdtemp(pattern);
        // Copied into a string, as setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
    // Restores the variable, or unsets it if it was not set before.
    ~ScratchConfig() {
        if (old_) ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        // The error code overload keeps a failed removal from throwing out of the destructor.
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
