// Format detection over arbitrary bytes: the signature table, the probes and the embedded-archive scan.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "arkiv/detect.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_detect) {
    std::span<const uint8_t> bytes(data, size);
    // The first byte chooses how much of the rest is the tail.
    size_t tail_len = size ? std::min<size_t>(data[0] * 4u, size - 1) : 0;
    auto rest = bytes.subspan(size ? 1 : 0);
    (void)arkiv::detect_format(rest, rest.last(tail_len));
    (void)arkiv::is_tar_header(rest);
    (void)arkiv::is_cpio(rest);

    if (arkiv::is_executable(rest)) {
        // An in-memory source: storage holding nothing but its saved tail.
        auto handle = std::make_shared<arkiv::StorageHandle>();
        handle->tail.assign(rest.begin(), rest.end());
        auto found = arkiv::find_embedded_archive(arkiv::ArchiveSource::storage(handle), arkiv::OpContext::create());
        if (found && *found && (*found)->offset + 32 > rest.size()) __builtin_trap();
    }
    return 0;
}
