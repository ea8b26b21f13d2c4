// The fuzz targets link into one executable (see CMakeLists.txt), so none of them can be libFuzzer's
// LLVMFuzzerTestOneInput: each is a function of its own name, registered under that name, and
// dispatch.cpp runs the one named by the file the executable was started through. A target is then
//   FUZZ_TARGET(fuzz_relic_arj) {
//       ... uses data and size ...
//       return 0;
//   }
// with the source file's base name as its name, which is what scripts/test and the symlinks in bin/
// call it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

namespace fuzz_target {

using Entry = int (*)(const uint8_t* data, size_t size);

// A function-local static, so that a registration in any translation unit finds it constructed,
// whatever order the static initializers run in.
inline std::map<std::string_view, Entry>& registry() {
    static std::map<std::string_view, Entry> targets;
    return targets;
}

struct Registration {
    Registration(std::string_view name, Entry entry) {
        // Two targets under one name would leave one of them never run.
        if (!registry().emplace(name, entry).second) {
            std::fprintf(stderr, "two fuzz targets are named %.*s\n", int(name.size()), name.data());
            std::abort();
        }
    }
};

// For the properties a target checks beside the sanitizers': one that fails ends the run as a crash,
// and libFuzzer keeps the input.
inline void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace fuzz_target

#define FUZZ_TARGET(name)                                                       \
    static int name(const uint8_t* data, size_t size);                          \
    static const ::fuzz_target::Registration name##_registration(#name, &name); \
    static int name(const uint8_t* data, size_t size)
