/*
 * Lists folders and drives a staged output through its full sequence: create, write through a
 * buffer, flush, release the writer, commit. An early return skips the commit.
 */
#include "helpers.hpp"

#include <algorithm>

namespace create_test {
namespace fs = std::filesystem;
using namespace arkiv;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order.
    std::sort(names.begin(), names.end());
    return names;
}

Result<create::Committed> write_staged(const fs::path& destination, std::optional<uint64_t> volume_size,
                                       const std::vector<uint8_t>& bytes, size_t piece, std::optional<size_t> fail_at) {
    auto staged = create::StagedOutput::create(destination, volume_size);
    if (!staged) return fail(staged.error());
    {
        // The block ends the buffer's life before the writer it refers to is reset.
        create::BufferedSeekWriter buffered(*staged->writer, 16);
        // A piece of zero would never advance.
        for (size_t at = 0; at < bytes.size(); at += piece) {
            // Tested only between pieces: with piece 7 and fail_at 10 it stops at 14.
            if (fail_at && at >= *fail_at) return fail(Error::cancelled());
            auto part = std::span(bytes).subspan(at, std::min(piece, bytes.size() - at));
            if (auto ok = buffered.write(part); !ok) return fail(Error::io(ok.error()));
        }
        if (auto ok = buffered.flush(); !ok) return fail(Error::io(ok.error()));
    }
    staged->writer.reset();
    return std::move(staged->output).commit();
}

}  // namespace create_test
