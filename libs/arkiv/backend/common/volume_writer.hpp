// The sink of a split archive: one logical stream cut into volumes of a fixed size. Each volume is
// written under a hidden name beside its final one; the staged output renames them at commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "arkiv/create/sink.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::common {

// base + "." + the number with at least 3 digits: x.zip.001 ... x.zip.999, x.zip.1000.
std::filesystem::path volume_name(const std::filesystem::path& base, uint64_t number);

class VolumeWriter final : public create::SeekWriter {
public:
    // volume_size is never 0. No file is created until the first write.
    VolumeWriter(std::filesystem::path base, uint64_t volume_size, std::shared_ptr<create::VolumeList> created);

    // Writes into the volume that holds the position, at most up to its end; a volume whose final name
    // is taken fails with AlreadyExists "{name} already exists" before anything is written to it.
    codecs::io::IoResult<size_t> write_some(std::span<const uint8_t> data) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> length() override { return end_; }

private:
    codecs::io::IoResult<void> open_volumes_through(uint64_t index);

    std::filesystem::path base_;
    std::vector<codecs::io::File> files_;  // index = volume number - 1
    std::shared_ptr<create::VolumeList> created_;
    uint64_t volume_size_;
    uint64_t position_ = 0;
    uint64_t end_ = 0;
};

}  // namespace arkiv::backend::common
