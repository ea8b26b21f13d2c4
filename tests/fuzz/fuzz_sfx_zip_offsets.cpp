// Damaged ZIP payloads through the self-extractor's offset shifting: an error or a file of the same
// length, never a crash, a hang or a read past what the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "arkiv/backend/sfx/zip_offsets.hpp"
#include "fuzz_target.hpp"

FUZZ_TARGET(fuzz_sfx_zip_offsets) {
    if (size < 4) return 0;
    // The first four bytes are the stub length, the rest the payload.
    uint64_t stub = uint64_t(data[0]) | uint64_t(data[1]) << 8 | uint64_t(data[2]) << 16 | uint64_t(data[3]) << 24;
    static const std::filesystem::path payload =
        std::filesystem::temp_directory_path() / ("fuzz-sfx-payload-" + std::to_string(::getpid()));
    {
        std::ofstream out(payload, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 4), std::streamsize(size - 4));
    }
    auto result = arkiv::backend::sfx::shift_zip_offsets(payload, stub);
    bool same_length = std::filesystem::file_size(payload) == size - 4;
    std::filesystem::remove(payload);
    if (result && !same_length) __builtin_trap();
    return 0;
}
