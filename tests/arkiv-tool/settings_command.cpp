// `settings normalize IN OUT`: loads IN by the start-up rules and saves the record to OUT by the save
// procedure, so that both can be checked from outside. Why IN gave the defaults goes to standard
// error; a failed save prints its message and exits with 1.
#include <cstdio>

#include "commands.hpp"
#include "vitrine/settings/file.hpp"

namespace arkiv_tool {

int cmd_settings(const Options& o) {
    const auto& p = o.positional;
    if (p.size() != 4 || p[1] != "normalize") {
        std::fprintf(stderr, "usage: arkiv-tool settings normalize IN OUT\n");
        return 2;
    }
    namespace settings = vitrine::settings;
    auto loaded = settings::read_file(p[2]);
    if (!loaded) std::fprintf(stderr, "defaults: %s\n", loaded.error().c_str());
    std::optional<std::string> pending_error;
    settings::save_to(loaded ? *loaded : settings::Settings{}, std::filesystem::path(p[3]), pending_error);
    if (!pending_error) return 0;
    std::fprintf(stderr, "%s\n", pending_error->c_str());
    return 1;
}

}  // namespace arkiv_tool
