// Hostile entry names through the output-path rules: whatever the name, a joined path lies beneath the
// destination and holds no component that could climb out of it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "arkiv/backend/common/paths.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_entry_paths) {
    if (size == 0) return 0;
    // The first byte picks the path mode; for StripPrefix the name's first (byte 1) bytes are the prefix.
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    arkiv::ExtractRequest request;
    switch (data[0] % 3) {
        case 0: request.path_mode = arkiv::ExtractPathMode::full(); break;
        case 1: request.path_mode = arkiv::ExtractPathMode::flatten(); break;
        default: {
            if (rest.empty()) break;
            size_t n = std::min<size_t>(uint8_t(rest[0]), rest.size() - 1);
            request.path_mode = arkiv::ExtractPathMode::strip_prefix(std::string(rest.substr(1, n)));
            rest = rest.substr(1 + n);
        }
    }
    std::string relative = arkiv::backend::common::relative_output_path(request, rest);
    auto joined = arkiv::backend::common::join_entry_path("/dest", relative);
    if (!joined) return 0;
    std::string path = joined->string();
    if (path.size() <= 6 || path.compare(0, 6, "/dest/") != 0) __builtin_trap();
    size_t start = 6;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string_view part(path.data() + start, end - start);
        if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos ||
            part.find('\\') != std::string_view::npos)
            __builtin_trap();
        start = end + 1;
    }
    return 0;
}
