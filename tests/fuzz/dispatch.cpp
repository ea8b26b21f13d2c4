// libFuzzer's entry points for the one executable all fuzz targets link into: the target is the one
// registered under the file name the executable was started through (bin/fuzz_<name>, a symlink to
// zarnik-fuzz), chosen once before the first input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz_target.hpp"

namespace {

fuzz_target::Entry chosen = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::string_view invoked = *argc > 0 ? (*argv)[0] : "";
    if (size_t slash = invoked.rfind('/'); slash != std::string_view::npos) invoked.remove_prefix(slash + 1);
    const auto& targets = fuzz_target::registry();
    if (auto found = targets.find(invoked); found != targets.end()) {
        chosen = found->second;
        return 0;
    }
    std::fprintf(stderr, "%.*s is no fuzz target; run one of these through a link of that name to zarnik-fuzz:\n",
                 int(invoked.size()), invoked.data());
    for (const auto& [name, entry] : targets) std::fprintf(stderr, "  %.*s\n", int(name.size()), name.data());
    std::exit(1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return chosen(data, size); }
