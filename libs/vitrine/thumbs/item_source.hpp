// What the thumbnail, preview and quick-view readers read, and how a reader is told to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "arkiv/context.hpp"
#include "codecs/io.hpp"
#include "vitrine/viewer/level.hpp"

namespace vitrine::thumbs {

// An entry of an archive open in the window, read through the level's shared handle. The password
// lives in zeroing storage, so dropping the source wipes it.
struct EntrySource {
    std::optional<uint64_t> size;  // as the listing knows it
    std::optional<arkiv::Password> password;
    viewer::ArchiveHandle archive;
    uint32_t index = 0;
};
struct DiskSource {
    std::filesystem::path path;
};
using ItemSource = std::variant<EntrySource, DiskSource>;

// A stop request shared by a reader and whoever started it. Setting it also cancels the archive
// operation the reader is inside, so an entry's decoder stops at its next checkpoint instead of
// decoding on (a solid block can take long before its first byte comes out).
class CancelFlag {
public:
    void set() {
        set_.store(true, std::memory_order_release);
        control_->cancel();
    }
    bool is_set() const { return set_.load(std::memory_order_acquire); }
    const std::shared_ptr<arkiv::Control>& control() const { return control_; }

private:
    std::atomic<bool> set_{false};
    std::shared_ptr<arkiv::Control> control_ = std::make_shared<arkiv::Control>();
};
using Cancel = std::shared_ptr<CancelFlag>;
inline Cancel new_cancel() { return std::make_shared<CancelFlag>(); }

inline constexpr size_t READ_CHUNK = 65536;

// Reads at most limit bytes from start on, in chunks of READ_CHUNK, checking cancel before each:
// once it is set the read fails with Interrupted "cancelled". A start past the end gives no bytes.
// A disk path that is not a regular file (a FIFO, a device) fails with InvalidInput "not a regular
// file" without blocking. An entry is read under its archive's mutex; a password question is answered
// with the source's password once and then with none, so a wrong password fails at once.
std::expected<std::vector<uint8_t>, codecs::io::IoError> read_region(const ItemSource& source, uint64_t start,
                                                                     uint64_t limit, const CancelFlag& cancel);

}  // namespace vitrine::thumbs
