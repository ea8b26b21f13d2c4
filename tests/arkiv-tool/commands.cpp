#include "commands.hpp"

#include <cstdio>
#include <cstdlib>

namespace arkiv_tool {

std::optional<Options> parse_options(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 1; i < args.size(); ++i) {
        const auto& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "-p") {
            auto v = value();
            if (!v) return std::nullopt;
            o.password = *v;
        } else if (a == "--threads") {
            auto v = value();
            if (!v) return std::nullopt;
            o.threads = unsigned(std::strtoul(v->c_str(), nullptr, 10));
        } else if (a == "--overwrite") {
            auto v = value();
            if (!v) return std::nullopt;
            o.overwrite = *v;
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

int dispatch(const std::vector<std::string>& args) {
    auto opts = parse_options(args);
    if (!opts) {
        std::fprintf(stderr, "arkiv-tool: an option lacks its value\n");
        return 2;
    }
    std::fprintf(stderr, "arkiv-tool: %s is not available yet\n", args[0].c_str());
    return 1;
}

}  // namespace arkiv_tool
