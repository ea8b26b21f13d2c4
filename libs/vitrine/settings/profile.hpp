// A saved set of add-dialog options, kept in the settings' `add_profiles` list. The defaults together
// are the default profile, which is also what a profile table without keys reads as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "arkiv/format.hpp"

namespace vitrine::settings {

// The method byte of a profile; automatic is an absent method.
enum class CompressionMethod : uint8_t { Store, Deflate, Deflate64, Bzip2, Lzma, Lzma2, Ppmd, Zstd, Rar5 };
enum class VolumeUnit : uint8_t { Kb, Mb, Gb };
enum class UpdateMode : uint8_t { AddReplace, Update, Freshen, Sync };
enum class DeleteMode : uint8_t { RecycleBin, Permanent };
enum class StoredPaths : uint8_t { Relative, Full, None };
enum class ArchiveTime : uint8_t { Current, Original, LatestFile };
enum class WhenDone : uint8_t { Nothing, OpenFolder };

// Files that are already compressed, stored as they are when `store_uncompressed` is set.
inline constexpr std::string_view DEFAULT_STORE_MASKS =
    "*.7z; *.rar; *.zip; *.gz; *.tgz; *.bz2; *.xz; *.zst; *.jpg; *.jpeg; *.png; *.gif; *.webp; *.heic; "
    "*.mp3; *.aac; *.ogg; *.flac; *.mp4; *.mkv; *.mov; *.avi; *.webm";

// Fields in the order they are written.
struct Profile {
    std::string name;
    arkiv::Format format = arkiv::Format::Zip;
    uint8_t level = 5;
    std::optional<CompressionMethod> method;  // none: automatic
    std::optional<uint64_t> dictionary;       // bytes; none: automatic
    bool solid = true;
    std::optional<uint64_t> solid_block;  // bytes; none: automatic
    uint32_t threads = 0;                 // 0: automatic
    std::string volume;                   // as typed, counted in volume_unit; empty: no splitting
    VolumeUnit volume_unit = VolumeUnit::Mb;
    bool encrypt_names = false;
    bool zip_legacy = false;  // ZipCrypto instead of AES for ZIP
    UpdateMode update_mode = UpdateMode::AddReplace;
    bool delete_after = false;
    DeleteMode delete_mode = DeleteMode::RecycleBin;
    bool test_after = false;
    bool recovery = false;
    uint8_t recovery_percent = 3;
    bool sfx = false;
    bool lock = false;
    bool separate = false;
    std::string exclude;  // masks separated by ';'
    bool store_uncompressed = false;
    std::string store_masks{DEFAULT_STORE_MASKS};  // masks separated by ';'
    bool quick_open = false;
    bool file_refs = false;
    StoredPaths path_mode = StoredPaths::Relative;
    ArchiveTime archive_time = ArchiveTime::Current;
    WhenDone when_done = WhenDone::Nothing;
    bool operator==(const Profile&) const = default;
};

}  // namespace vitrine::settings
