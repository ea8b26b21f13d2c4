// The window's own report of what it shows, for tests that drive the program as a person would:
// when ZARNIK_UI_REPORT names a file, every clickable or text item drawn in a frame is written there,
// one JSON object a line, after each frame whose items changed. The file is replaced whole (written
// beside it, then renamed over it), so a reader never sees half a report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vitrine::host {

enum class ItemKind : uint8_t { Button, Check, Field, Menu, MenuItem, Row, Tab, Link, Text };

std::string_view item_kind_name(ItemKind kind);

// A label as a person reads it: without the toolkit's "##id" suffix and without icon glyphs (the
// icon font's private-use code points), spaces at either end trimmed.
std::string readable_label(std::string_view label);

class UiReport {
public:
    explicit UiReport(std::filesystem::path file);
    // The report the environment asks for, or none.
    static std::unique_ptr<UiReport> from_environment();

    // Items go to the innermost native window begun; a window shown while another is drawn nests.
    void begin_window();
    // A rectangle in the window's own coordinates (points from its client area's corner).
    void add(std::string_view scope, ItemKind kind, std::string_view text, float x0, float y0, float x1, float y1);
    // Gives the items of the innermost window its title, and places them on the screen from the
    // client area's corner at (origin_x, origin_y), in screen pixels per window coordinate `scale`.
    void end_window(std::string_view title, int origin_x, int origin_y, float scale);
    // Ends the frame: the file is rewritten when the frame's items differ from the last written.
    void finish_frame();

    // The lines the last finished frame gave.
    const std::string& last_written() const { return written_; }

private:
    struct Item {
        std::string scope, text;
        ItemKind kind;
        float x0, y0, x1, y1;
    };
    std::filesystem::path file_;
    std::vector<std::vector<Item>> open_windows_;
    std::string frame_;    // the lines of the windows ended in this frame
    std::string written_;  // what the file holds
    bool ever_written_ = false;
};

// The report of this process, or null when none was asked for.
UiReport* ui_report();
void set_ui_report(UiReport* report);

}  // namespace vitrine::host
