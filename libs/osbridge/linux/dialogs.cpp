// Linux: GTK 3's native file chooser, which is the desktop portal's dialog where a portal runs and
// GTK's own dialog elsewhere. GTK is set up on first use, on the main thread that asks.
#include "osbridge/dialogs.hpp"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <memory>

namespace osbridge::dialogs {

namespace {

bool gtk_ready() {
    static const bool ready = [] {
        // The program's locale is its own: GTK would otherwise switch it to the environment's.
        gtk_disable_setlocale();
        bool ok = gtk_init_check(nullptr, nullptr);
        if (!ok) spdlog::warn("file dialogs: no display for GTK");
        return ok;
    }();
    return ready;
}

// Lets GTK finish taking the closed dialog off the screen.
void drain_gtk_events() {
    while (gtk_events_pending()) gtk_main_iteration_do(false);
}

struct ChooserDeleter {
    void operator()(GtkFileChooserNative* chooser) const { g_object_unref(chooser); }
};

std::vector<std::filesystem::path> run_chooser(const char* title, GtkFileChooserAction action, bool several,
                                               const std::optional<std::filesystem::path>& start_folder) {
    if (!gtk_ready()) return {};
    std::unique_ptr<GtkFileChooserNative, ChooserDeleter> chooser(
        gtk_file_chooser_native_new(title, nullptr, action, nullptr, nullptr));
    auto* as_chooser = GTK_FILE_CHOOSER(chooser.get());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    gtk_file_chooser_set_select_multiple(as_chooser, several ? TRUE : FALSE);
    gtk_file_chooser_set_local_only(as_chooser, TRUE);
    if (start_folder) gtk_file_chooser_set_current_folder(as_chooser, start_folder->c_str());

    std::vector<std::filesystem::path> picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(as_chooser);
        for (GSList* name = names; name; name = name->next) {
            picked.emplace_back(static_cast<const char*>(name->data));
            g_free(name->data);
        }
        g_slist_free(names);
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    chooser.reset();
    drain_gtk_events();
    return picked;
}

std::optional<std::filesystem::path> first(std::vector<std::filesystem::path> paths) {
    if (paths.empty()) return std::nullopt;
    return std::move(paths.front());
}

}  // namespace

std::optional<std::filesystem::path> pick_file(const std::optional<std::filesystem::path>& start_folder) {
    return first(run_chooser("Open archive", GTK_FILE_CHOOSER_ACTION_OPEN, false, start_folder));
}

std::vector<std::filesystem::path> pick_files(const std::optional<std::filesystem::path>& start_folder) {
    return run_chooser("Add files", GTK_FILE_CHOOSER_ACTION_OPEN, true, start_folder);
}

std::optional<std::filesystem::path> pick_folder(const std::optional<std::filesystem::path>& start_folder) {
    return first(run_chooser("Choose a folder", GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, start_folder));
}

}  // namespace osbridge::dialogs
