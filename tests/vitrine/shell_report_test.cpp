/*
 * Draws a menu, a button and a text field in one headless frame and checks the lines that the
 * report writes to its file. The report is made global for the frame, bracketed by begin_window
 * and finish_frame, and detached before the file is read back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell_fakes.hpp"
#include "testkit.hpp"
#include "vitrine/host/ui_report.hpp"
#include "vitrine/widgets/report.hpp"

using namespace vitrine;

// What the frame's widgets record reaches the report with its kind and its readable text, and a
// field's contents never do.
TEST(ShellReport, AFrameWithAButtonAFieldAndAMenu) {
    testkit::TempDir dir;
    host::UiReport report(dir / "report.jsonl");
    host::set_ui_report(&report);
    {
        shell_test::HeadlessFrame frame;
        report.begin_window();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("tools##main", nullptr, ImGuiWindowFlags_MenuBar);
        if (ImGui::BeginMenuBar()) {
            bool open = ImGui::BeginMenu("File");
            widgets::report_item(host::ItemKind::Menu, "File");
            // The toolkit wants EndMenu only when BeginMenu returned true, while the item is
            // reported in both cases.
            if (open) ImGui::EndMenu();
            ImGui::EndMenuBar();
        }
        ImGui::Button("Extract##toolbar");
        // The call passes no rectangle, so it has to come straight after its widget.
        widgets::report_item(host::ItemKind::Button, "Extract##toolbar");
        char secret[32] = "typed secret";
        ImGui::InputTextWithHint("##filter", "Filter", secret, sizeof secret);
        widgets::report_item(host::ItemKind::Field, "Filter");
        ImGui::End();
        report.end_window("a.zip - Zarnik", 10, 20, 1.0f);
        report.finish_frame();
    }
    // Cleared while the report is still alive, since the global pointer refers to this local
    // object.
    host::set_ui_report(nullptr);
    std::ifstream in(dir / "report.jsonl");
    std::stringstream text;
    text << in.rdbuf();
    std::string lines = text.str();
    // One line for each of the three items. The part from ## on is an identifier for the toolkit
    // and is left out, so tools##main is written as tools and Extract##toolbar as Extract.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
    for (const char* expected :
         {R"("kind": "menu", "text": "File")", R"("kind": "button", "text": "Extract")",
          R"("kind": "field", "text": "Filter")", R"({"window": "a.zip - Zarnik", "scope": "tools")"})
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << " in\n" << lines;
    EXPECT_EQ(lines.find("typed secret"), std::string::npos);
}
