// Linux: GIO's default applications, kept in the user's mimeapps.list and read from the desktop
// entries of XDG_DATA_HOME and XDG_DATA_DIRS.
#include "osbridge/default_apps.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fmt/format.h>

#include <string>

namespace osbridge::default_apps {

namespace {

// Keeps no state: each call asks GIO afresh and releases the references and errors it receives
// before returning.
class GioStore final : public Store {
public:
    bool is_ours(std::string_view type) override {
        std::string mime(type);
        // FALSE also admits applications that take only file paths and not URIs.
        GAppInfo* app = g_app_info_get_default_for_type(mime.c_str(), FALSE);
        if (app == nullptr) return false;
        const char* id = g_app_info_get_id(app);
        // An application without a desktop id counts as not ours.
        bool ours = id != nullptr && g_ascii_strcasecmp(id, DESKTOP_ID) == 0;
        g_object_unref(app);
        return ours;
    }

    std::expected<void, Error> check_known() override {
        // The lookup gives null when no usable desktop entry has this id, which is the whole test.
        GDesktopAppInfo* app = g_desktop_app_info_new(DESKTOP_ID);
        if (app == nullptr) return std::unexpected(Error::text(fmt::format("{} is not installed", DESKTOP_ID)));
        g_object_unref(app);
        return {};
    }

    std::expected<void, Error> make_ours(std::string_view type) override {
        GDesktopAppInfo* app = g_desktop_app_info_new(DESKTOP_ID);
        if (app == nullptr) return std::unexpected(Error::text(fmt::format("{} is not installed", DESKTOP_ID)));
        // A string_view need not end in NUL, so GIO gets a terminated copy.
        std::string mime(type);
        GError* error = nullptr;
        bool done = g_app_info_set_as_default_for_type(G_APP_INFO(app), mime.c_str(), &error);
        g_object_unref(app);
        if (done) return {};
        // The text is copied before g_error_free releases it.
        std::string message = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        return std::unexpected(Error::text(std::move(message)));
    }
};

}  // namespace

// The store is built on the first call and lasts until the program exits, so callers may keep the
// reference.
Store& system_store() {
    static GioStore store;
    return store;
}

}  // namespace osbridge::default_apps
