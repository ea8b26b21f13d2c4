// The 53 formats the system knows, their descriptors and capability bits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "relic/kind.hpp"

namespace arkiv {

// The formats in index order, the one list the enumeration and its debug names are made from.
#define ARKIV_FORMAT_LIST(X)                                                                                        \
    X(SevenZip) X(Zip) X(Rar) X(Cab) X(Arj) X(Lzh) X(Ace) X(Tar) X(Gzip) X(Bzip2) X(Xz) X(Lzma) X(Lzip) X(Zstd)     \
    X(Brotli) X(Lrzip) X(Compress) X(Uue) X(Base64) X(Iso) X(Udf) X(Wim) X(Chm) X(Hxs) X(Cpio) X(Rpm) X(Xar) X(Dmg) \
    X(Aar) X(Hfs) X(Apfs) X(Ext) X(Fat) X(Ntfs) X(Mbr) X(Gpt) X(Vhd) X(Vhdx) X(Vmdk) X(Vdi) X(Qcow) X(SquashFs)     \
    X(CramFs) X(Compound) X(Nsis) X(Pe) X(Uefi) X(Ihex) X(Ppmd) X(Wpress) X(Is3) X(Cpt) X(Split)

#define ARKIV_FORMAT_ENUMERATOR(name) name,
enum class Format : uint8_t { ARKIV_FORMAT_LIST(ARKIV_FORMAT_ENUMERATOR) };
#undef ARKIV_FORMAT_ENUMERATOR

#define ARKIV_FORMAT_COUNTER(name) +1
inline constexpr size_t FORMAT_COUNT = 0 ARKIV_FORMAT_LIST(ARKIV_FORMAT_COUNTER);
#undef ARKIV_FORMAT_COUNTER
static_assert(FORMAT_COUNT == 53);

// Where a format is optional and stored as a byte, this value means none.
inline constexpr uint8_t NO_FORMAT = 255;

// A format's capability bits. Read and List are set on every format, and Pack on the multi-file formats
// the writers know and on Split; they are carried for the descriptors' sake and no operation tests them.
namespace Capabilities {
inline constexpr uint32_t Read = 1u << 0;
inline constexpr uint32_t Create = 1u << 1;
inline constexpr uint32_t Modify = 1u << 2;          // entries added, deleted or renamed in place
inline constexpr uint32_t Encrypt = 1u << 3;         // content encryption
inline constexpr uint32_t EncryptNames = 1u << 4;    // header (file name) encryption
inline constexpr uint32_t Solid = 1u << 5;
inline constexpr uint32_t Pack = 1u << 6;
inline constexpr uint32_t List = 1u << 7;
inline constexpr uint32_t RecoveryRecord = 1u << 8;
inline constexpr uint32_t SingleStream = 1u << 9;    // one compressed stream without its own file list
inline constexpr uint32_t Volumes = 1u << 10;        // multi-volume archives
}  // namespace Capabilities

// Which reader opens a format. Values below 40 are a relic::Kind and select the legacy-format library's
// reader for it; 43 and 46-50 belong to the writer numbering and name no reader.
enum class ReaderKind : uint8_t {
    Zip = 40,
    SevenZip = 41,
    Rar = 42,
    Tar = 44,
    Stream = 45,  // one compressed stream, possibly holding a tar or cpio archive
    Split = 51,   // a numbered split set whose joined content is detected again
    None = 255,
};

inline constexpr uint8_t FIRST_OWN_READER = 40;

constexpr ReaderKind legacy_reader(relic::Kind kind) { return ReaderKind(uint8_t(kind)); }
constexpr bool is_legacy(ReaderKind kind) { return uint8_t(kind) < FIRST_OWN_READER; }
static_assert(relic::KIND_COUNT == FIRST_OWN_READER, "every legacy kind must be a reader kind below the own readers");

// Which writer creates a format.
enum class WriterKind : uint8_t {
    Zip = 40,
    SevenZip = 41,
    Rar = 42,
    Cab = 43,
    Tar = 44,
    Stream = 45,  // a compressed stream, optionally over tar
    Uue = 46,
    Iso = 47,
    Dmg = 48,
    Wim = 49,
    AppleArchive = 50,
    None = 255,  // the format cannot be created
};

struct FormatInfo {
    std::string_view display_name;
    std::string_view short_name;
    std::span<const std::string_view> extensions;  // lower case, no dot; the first is the one new archives get
    uint32_t capabilities;
    Format format;
    ReaderKind reader;
    WriterKind writer;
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
