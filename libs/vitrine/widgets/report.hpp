// Recording drawn items for the window's report (vitrine/host/ui_report.hpp). Each widget that draws a
// clickable or text item records it right after drawing it; without a report this is one test.
#pragma once

#include <imgui.h>

#include <string_view>

#include "vitrine/host/ui_report.hpp"

namespace vitrine::widgets {

using host::ItemKind;

// Records the item ImGui drew last, under the current scope (see ReportScope).
void report_item(ItemKind kind, std::string_view text);
// The same with an explicit rectangle in the ImGui context's coordinates.
void report_rect(ItemKind kind, std::string_view text, ImVec2 min, ImVec2 max);

// Names the scope of the items recorded while it lives, in place of the current ImGui window's name
// (a popup's window is named by a hash, so popups name their scope with one of these). The name must
// outlive the scope.
class ReportScope {
public:
    explicit ReportScope(std::string_view name);
    ~ReportScope();
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    std::string_view outer_;
    bool had_outer_;
};

}  // namespace vitrine::widgets
