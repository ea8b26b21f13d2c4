// The Trash through GIO, which puts a file where the desktop's file managers look for it: the home
// Trash under XDG_DATA_HOME, a volume's own ".Trash-{uid}" folder elsewhere.
#include "osbridge/trash.hpp"

#include <gio/gio.h>

#include <string>

namespace osbridge {

std::expected<void, Error> move_to_trash(std::span<const std::filesystem::path> paths) {
    for (const std::filesystem::path& path : paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        // g_file_trash never falls back to deleting: a volume without a Trash gives NOT_SUPPORTED.
        gboolean moved = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (moved) continue;
        std::string message = error != nullptr ? error->message : "cannot move to the Trash";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(Error::text(std::move(message)));
    }
    return {};
}

}  // namespace osbridge
