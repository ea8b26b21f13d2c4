#include "vitrine/widgets/report.hpp"

#include <imgui_internal.h>

#include <optional>

namespace vitrine::widgets {

namespace {

// The scope named by the innermost ReportScope; the frame is drawn on one thread.
std::optional<std::string_view> named_scope;

std::string_view current_scope() {
    if (named_scope) return *named_scope;
    ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    if (window == nullptr) return {};
    // A child window's name is "Parent/child_id": the scope is the window a person sees.
    std::string_view name = window->RootWindow ? window->RootWindow->Name : window->Name;
    return name;
}

}  // namespace

void report_rect(ItemKind kind, std::string_view text, ImVec2 min, ImVec2 max) {
    host::UiReport* report = host::ui_report();
    if (report == nullptr) return;
    report->add(current_scope(), kind, text, min.x, min.y, max.x, max.y);
}

void report_item(ItemKind kind, std::string_view text) {
    if (host::ui_report() == nullptr || !ImGui::IsItemVisible()) return;
    report_rect(kind, text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

ReportScope::ReportScope(std::string_view name)
    : outer_(named_scope.value_or(std::string_view{})), had_outer_(named_scope.has_value()) {
    named_scope = name;
}

ReportScope::~ReportScope() {
    if (had_outer_) named_scope = outer_;
    else named_scope.reset();
}

}  // namespace vitrine::widgets
