// Multi-volume archives: finding a set's members by its naming scheme, and reading a numbered set as
// one seekable stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/io.hpp"

namespace arkiv::volume {

enum class VolumeScheme : uint8_t { Numbered = 0, RarParts = 1, RarOld = 2, ZipSplit = 3 };

struct VolumeSet {
    std::vector<std::filesystem::path> members;  // reading order, at least one
    VolumeScheme scheme = VolumeScheme::Numbered;
    bool operator==(const VolumeSet&) const = default;
};

// The set the given file belongs to; none when nothing fits a scheme. Never fails.
std::optional<VolumeSet> find_members(const std::filesystem::path& path);

// The path's last component, when it is valid UTF-8.
std::optional<std::string> utf8_file_name(const std::filesystem::path& path);

// The bytes of base followed by those of suffix, no separator.
std::filesystem::path concat_name(const std::filesystem::path& base, std::string_view suffix);

// The members of a numbered set as one stream; member lengths are taken once, at open.
class VolumeReader final : public codecs::io::SeekReader {
public:
    static codecs::io::IoResult<std::unique_ptr<VolumeReader>> open(const std::vector<std::filesystem::path>& members);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> size() override { return total_; }

private:
    std::vector<codecs::io::File> files_;
    std::vector<uint64_t> starts_;  // start offset of each member in the joined stream
    uint64_t total_ = 0;
    uint64_t pos_ = 0;
};

}  // namespace arkiv::volume
