// The desktop's default applications of file types: whether this program is a type's default, and
// making it so. A type is named as the desktop names types (a MIME type on Linux).
#pragma once

#include <expected>
#include <string_view>

#include "osbridge/error.hpp"

namespace osbridge::default_apps {

// The desktop entry the defaults name.
inline constexpr const char* DESKTOP_ID = "com.velmora.zarnik.desktop";

class Store {
public:
    virtual ~Store() = default;
    // Whether this program is the type's default application now: false when the type has none,
    // has another one, or cannot be read.
    virtual bool is_ours(std::string_view type) = 0;
    // Whether the desktop knows this program; fails with the message to show when it does not.
    virtual std::expected<void, Error> check_known() = 0;
    // Makes this program the type's default application; fails with the desktop's own message.
    virtual std::expected<void, Error> make_ours(std::string_view type) = 0;
};

// The desktop's store (GIO on Linux). Main thread only.
Store& system_store();

}  // namespace osbridge::default_apps
