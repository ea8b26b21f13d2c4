// Dropped text/uri-lists come from any program: whatever they hold gives absolute local paths without
// NUL bytes, each of which travels back through a URI list unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_target.hpp"
#include "osbridge/dragout.hpp"

FUZZ_TARGET(fuzz_uri_list) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto paths = osbridge::dragout::decode_uri_list(text);
    for (const auto& path : paths) {
        const auto& native = path.native();
        if (native.empty() || native.front() != '/' || native.find('\0') != std::string::npos) __builtin_trap();
    }
    if (osbridge::dragout::decode_uri_list(osbridge::dragout::encode_uri_list(paths)) != paths) __builtin_trap();
    return 0;
}
