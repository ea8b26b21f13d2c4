// Reading what is left of an archive during shrink-extract: the part files not yet cut away and the
// saved tail, as one logical stream.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "arkiv/source.hpp"
#include "codecs/io.hpp"

namespace arkiv::shrink::storage {

// Opens each part file on first use; a part file that no longer exists reads as no bytes. One read
// never crosses a part boundary.
class StorageReader final : public codecs::io::SeekReader {
public:
    explicit StorageReader(std::shared_ptr<const StorageHandle> handle);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> size() override { return handle_->logical_length(); }

private:
    std::shared_ptr<const StorageHandle> handle_;
    // One slot per part: not tried yet, missing (nullopt after a try), or open.
    std::vector<std::optional<codecs::io::File>> files_;
    std::vector<bool> tried_;
    uint64_t pos_ = 0;
};

}  // namespace arkiv::shrink::storage
