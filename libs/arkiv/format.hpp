// The 53 formats the system knows, their descriptors and capability bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace arkiv {

enum class Format : uint8_t {
    SevenZip, Zip, Rar, Cab, Arj, Lzh, Ace, Tar, Gzip, Bzip2, Xz, Lzma, Lzip, Zstd, Brotli, Lrzip,
    Compress, Uue, Base64, Iso, Udf, Wim, Chm, Hxs, Cpio, Rpm, Xar, Dmg, Aar, Hfs, Apfs, Ext, Fat,
    Ntfs, Mbr, Gpt, Vhd, Vhdx, Vmdk, Vdi, Qcow, SquashFs, CramFs, Compound, Nsis, Pe, Uefi, Ihex,
    Ppmd, Wpress, Is3, Cpt, Split,
};

inline constexpr size_t FORMAT_COUNT = 53;
// Where a format is optional and stored as a byte, this value means none.
inline constexpr uint8_t NO_FORMAT = 255;

namespace Capabilities {
inline constexpr uint32_t Create = 1u << 1;
inline constexpr uint32_t Modify = 1u << 2;
inline constexpr uint32_t Encrypt = 1u << 3;
inline constexpr uint32_t EncryptNames = 1u << 4;
inline constexpr uint32_t Solid = 1u << 5;
inline constexpr uint32_t RecoveryRecord = 1u << 8;
inline constexpr uint32_t SingleStream = 1u << 9;
inline constexpr uint32_t Volumes = 1u << 10;
}  // namespace Capabilities

// Reader kinds below 40 are a relic::Kind; the named ones select our own readers. 43 and 46-50
// belong to the writer numbering and name no reader.
namespace ReaderKind {
inline constexpr uint8_t Zip = 40;
inline constexpr uint8_t SevenZip = 41;
inline constexpr uint8_t Rar = 42;
inline constexpr uint8_t Tar = 44;
inline constexpr uint8_t Stream = 45;
inline constexpr uint8_t Split = 51;
inline constexpr uint8_t None = 255;
}  // namespace ReaderKind

namespace WriterKind {
inline constexpr uint8_t Zip = 40;
inline constexpr uint8_t SevenZip = 41;
inline constexpr uint8_t Rar = 42;
inline constexpr uint8_t Cab = 43;
inline constexpr uint8_t Tar = 44;
inline constexpr uint8_t Stream = 45;
inline constexpr uint8_t Uue = 46;
inline constexpr uint8_t Iso = 47;
inline constexpr uint8_t Dmg = 48;
inline constexpr uint8_t Wim = 49;
inline constexpr uint8_t AppleArchive = 50;
inline constexpr uint8_t None = 255;
}  // namespace WriterKind

struct FormatInfo {
    std::string_view display_name;
    std::string_view short_name;
    std::span<const std::string_view> extensions;
    uint32_t capabilities;
    uint8_t format;
    uint8_t reader;
    uint8_t writer;
};

// The descriptors in table order (which differs from index order at positions 45-48).
extern const std::array<FormatInfo, FORMAT_COUNT> FORMATS;

const FormatInfo& info(Format f);
// The display name.
std::string_view name(Format f);
// The enumerator's own name ("Pe", "SevenZip").
std::string_view debug_name(Format f);
uint32_t capabilities(Format f);
// The first extension, or "" when the list is empty.
std::string_view extension(Format f);
bool supports_volumes(Format f);
// A byte read from storage or a settings file, when it names a format.
std::optional<Format> format_from_index(uint8_t index);

}  // namespace arkiv
