/*
 * Builds an executable file out of a stub and an archive payload. The stub is opened and measured
 * before anything is written, and that length both shifts the offsets of a ZIP payload and bounds
 * the later copy of the stub. The payload is first written to a private folder, then stub and
 * payload are copied in that order into a staged output. The commit comes last, after flush and
 * mode change, so a failure before it returns without committing and FolderGuard removes the
 * folder.
 */
#include "arkiv/backend/sfx/build.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "arkiv/backend/sfx/zip_offsets.hpp"
#include "arkiv/create/inputs.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/tempfile.hpp"
#include "codecs/try.hpp"

namespace arkiv::backend::sfx {
namespace fs = std::filesystem;
using codecs::io::File;
using codecs::io::IoError;
using codecs::io::IoKind;

namespace {

constexpr size_t COPY_BLOCK = 8192;

// Removes the private folder and the payload in it on every way out.
class FolderGuard {
public:
    explicit FolderGuard(fs::path folder) : folder_(std::move(folder)) {}
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    ~FolderGuard() {
        // Taking the error code makes a failed removal a silent one instead of an exception out of
        // a destructor.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

private:
    fs::path folder_;
};

// Copies `limit` bytes (all of the file when absent) into the sink in 8 KiB blocks.
Result<void> copy_file(File& file, const fs::path& path, std::optional<uint64_t> limit, create::SeekWriter& sink) {
    std::array<uint8_t, COPY_BLOCK> block{};
    uint64_t done = 0;
    for (;;) {
        // With a limit of 10000 and full reads, the rounds ask for 8192, then 1808, then 0 bytes,
        // which ends the loop.
        size_t want = limit ? size_t(std::min<uint64_t>(block.size(), *limit - done)) : block.size();
        if (want == 0) break;
        auto n = file.read(std::span(block).first(want));
        if (!n) return fail(Error::io(n.error()));
        if (*n == 0) break;
        if (auto ok = sink.write(std::span(block).first(*n)); !ok) return fail(Error::io(ok.error()));
        done += *n;
    }
    if (limit) {
        // Exactly the length measured: a stub that shrank or grew since is not the one measured.
        bool longer = false;
        if (done == *limit) {
            // The loop stops at the limit without looking further, so growth shows only if one
            // more byte can be read.
            uint8_t probe = 0;
            auto n = file.read(std::span(&probe, 1));
            if (!n) return fail(Error::io(n.error()));
            longer = *n != 0;
        }
        if (done != *limit || longer)
            return fail(Error::io(
                IoError(IoKind::InvalidData, fmt::format("{} changed while it was copied", path.string()))));
    }
    return {};
}

}  // namespace

Result<CreateSummary> build_self_extracting(const fs::path& destination, std::span<const create::InputItem> items,
                                            const CreateOptions& options, const OpContext& ctx,
                                            const create::ArchiveWriter& write_payload) {
    // The stub is opened and measured once, first; the bytes copied later come from this same file.
    const fs::path& module = *options.sfx_module;
    auto stub = create::open_input_file(module, create::FollowLinks::Yes);
    // A failed open is carried over as a failed size, so one check reports both under the module's
    // path.
    auto stub_size = stub ? stub->size() : codecs::io::IoResult<uint64_t>(std::unexpected(stub.error()));
    if (!stub_size)
        return fail(Error::backend(fmt::format("SFX module {}: {}", module.string(), stub_size.error().display())));
    const uint64_t stub_length = *stub_size;

    auto folder = create::create_unique_folder(create::parent_folder(destination), ".zarnik-sfx-");
    if (!folder) return fail(Error::io(folder.error()));
    FolderGuard guard(*folder);
    auto format = format_from_index(options.format);
    const fs::path payload = *folder / fmt::format("payload.{}", format ? extension(*format) : "");

    CreateOptions payload_options = options.clone();
    payload_options.sfx_module.reset();
    ZK_TRY(summary, write_payload(payload, items, payload_options, ctx));
    // Has to come before the payload is copied, because the offsets are changed in the payload
    // file itself.
    if (format == Format::Zip) ZK_CHECK(shift_zip_offsets(payload, stub_length));
    ZK_CHECK(ctx.checkpoint());

    ZK_TRY(staged, create::StagedOutput::create(destination, std::nullopt));
    ZK_CHECK(copy_file(*stub, module, stub_length, *staged.writer));
    ZK_CHECK(ctx.checkpoint());
    auto payload_file = File::open_read(payload.string());
    if (!payload_file) return fail(Error::io(payload_file.error()));
    ZK_CHECK(copy_file(*payload_file, payload, std::nullopt, *staged.writer));
    if (auto ok = staged.writer->flush(); !ok) return fail(Error::io(ok.error()));
    staged.writer.reset();
    // Set through the descriptor before the commit; fchmod applies 0755 without regard to the
    // umask.
    if (::fchmod(staged.output.temporary()->file().fd(), 0755) != 0)
        return fail(Error::io(IoError::from_errno(errno)));
    ZK_TRY(committed, std::move(staged.output).commit());

    // write_payload reported the file in the private folder, so paths and size are replaced by the
    // committed ones.
    summary.paths = std::move(committed.paths);
    summary.size = committed.size;
    return summary;
}

}  // namespace arkiv::backend::sfx
