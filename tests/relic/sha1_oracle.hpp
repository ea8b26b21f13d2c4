// The SHA-1 of bytes as sha1sum prints it, and the same form of a digest of ours, for comparing the
// two.
#pragma once

#include <cstdio>
#include <span>
#include <string>

#include "testkit.hpp"

namespace relic_test {

inline std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

inline std::string sha1sum(const std::vector<uint8_t>& bytes) {
    testkit::TempDir dir;
    testkit::write_file(dir / "data", bytes);
    auto r = testkit::run("sha1sum " + testkit::sh_quote((dir / "data").string()));
    return r.exit_code == 0 ? r.out.substr(0, 40) : "sha1sum failed: " + r.err;
}

}  // namespace relic_test
