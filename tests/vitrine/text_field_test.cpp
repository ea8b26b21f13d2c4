/*
 * Types a password into an ImGui field and checks that forget_text_field wipes the toolkit's own
 * copy of it. ImGui keeps the text being edited in its InputTextState, apart from the caller's
 * buffer, so the test runs real frames to fill that state and then inspects it through
 * imgui_internal.h.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

#include "vitrine/widgets/widgets.hpp"

namespace {

// A context that runs frames without a window or renderer.
struct HeadlessContext {
    ImGuiContext* context = ImGui::CreateContext();
    HeadlessContext() {
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window settings on disk.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(400, 300);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        // NewFrame needs a built font atlas; asking for the pixels builds it.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessContext() { ImGui::DestroyContext(context); }
};

}  // namespace

TEST(TextField, ForgettingAClosedPasswordFieldWipesTheToolkitsCopy) {
    HeadlessContext headless;
    char password[64] = "";
    ImGuiID id = 0;
    for (int frame = 0; frame < 4; ++frame) {
        // The focus asked for in frame 0 takes effect a frame later, so typing waits until the
        // field is active.
        if (frame == 2)
            for (char c : std::string("hunter2")) ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
        ImGui::NewFrame();
        ImGui::Begin("dialog");
        if (frame == 0) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##password", password, sizeof password, ImGuiInputTextFlags_Password);
        id = ImGui::GetItemID();
        ImGui::End();
        ImGui::EndFrame();
    }
    ASSERT_STREQ(password, "hunter2");
    ImGuiInputTextState& state = ImGui::GetCurrentContext()->InputTextState;
    ASSERT_EQ(state.ID, id);
    ImWchar* text = state.TextW.Data;
    ASSERT_NE(text, nullptr);

    vitrine::widgets::forget_text_field(id);
    EXPECT_EQ(state.ID, 0u);
    EXPECT_EQ(state.TextW.Size, 0);
    EXPECT_EQ(state.TextA.Size, 0);
    EXPECT_EQ(state.CurLenW, 0);
    EXPECT_NE(ImGui::GetActiveID(), id);
    // The undo record held the typed characters too.
    const auto* undo = reinterpret_cast<const unsigned char*>(&state.Stb);
    EXPECT_TRUE(std::all_of(undo, undo + sizeof state.Stb, [](unsigned char b) { return b == 0; }));
}
