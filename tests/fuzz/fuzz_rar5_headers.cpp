// RAR 5 headers from hostile bytes: signature search, header walk, listing and the comment.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/io.hpp"
#include "containers/rar/family.hpp"
#include "fuzz_target.hpp"

// Each step needs the result of the one before: the source over a copied input, the signature,
// then the opened archive, and a failure at any of them ends the run.
FUZZ_TARGET(fuzz_rar5_headers) {
    namespace rar = containers::rar;
    auto reader = std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data, data + size));
    auto source = rar::Source::from_reader(std::move(reader));
    if (!source) return 0;
    auto sig = rar::find_signature(**source);
    if (!sig) return 0;
    rar::Options options;
    options.memory_limit = uint64_t(64) << 20;
    auto archive = rar::open(*source, *sig, options);
    if (!archive) return 0;
    uint64_t total = 0;
    for (const auto& r : (*archive)->files()) total += r.name.size();
    (void)(*archive)->comment(options);
    // Using the sum keeps the name loop from being dropped; no real listing reaches this value, so
    // the result is 0.
    return total == UINT64_MAX;
}
