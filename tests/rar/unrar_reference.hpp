// The node-unrar-js reader behind tests/rar/unrar_reference.js, an oracle of the RAR suites, when
// scripts/setup installed it.
#pragma once

#include <filesystem>
#include <string>

#include "testkit.hpp"

namespace unrar_reference {

inline bool available() {
    return testkit::have_tool("node") &&
           std::filesystem::exists(std::filesystem::path(ZARNIK_REPO_DIR) / "scripts/npm/node_modules/node-unrar-js/package.json");
}

// Extracts the whole archive into dest, from inside it: the reader resolves file copies against the
// working folder. An empty password is given as such.
inline testkit::RunResult extract(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                  const std::string& password) {
    return testkit::run("cd " + testkit::quoted(dest) + " && node " +
                        testkit::sh_quote(std::string(ZARNIK_REPO_DIR) + "/tests/rar/unrar_reference.js") + " extract " +
                        testkit::quoted(archive) + " . " + testkit::sh_quote(password));
}

}  // namespace unrar_reference
