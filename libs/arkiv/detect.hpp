// Recognising an archive's format from its bytes: signatures in the head and tail, the tar header
// check, executables and the archives appended to them, and the probes of formats without magic.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "arkiv/context.hpp"
#include "arkiv/error.hpp"
#include "arkiv/format.hpp"
#include "arkiv/source.hpp"

namespace arkiv {

// Head bytes read from a file to detect its format, and the tail length (taken when the file has at
// least that many bytes).
inline constexpr size_t DETECT_HEAD_BYTES = 65536;
inline constexpr size_t DETECT_TAIL_BYTES = 512;

// The format the head (the first 64 KiB or less) and tail (the last 512 bytes, or empty) show; the
// first matching signature wins. Pure.
std::optional<Format> detect_format(std::span<const uint8_t> head, std::span<const uint8_t> tail);

// Whether the first 512 bytes are a tar header with a valid checksum.
bool is_tar_header(std::span<const uint8_t> block);
// A Windows, ELF or Mach-O executable.
bool is_executable(std::span<const uint8_t> bytes);
bool is_cpio(std::span<const uint8_t> bytes);

struct EmbeddedArchive {
    Format format = Format::SevenZip;
    uint64_t offset = 0;
    bool operator==(const EmbeddedArchive&) const = default;
};

// Scans the whole source for a 7z start header or an NSIS first header inside it, checking the
// Control before every 64 KiB read.
Result<std::optional<EmbeddedArchive>> find_embedded_archive(const ArchiveSource& source, const OpContext& ctx);

namespace detect {
bool is_fat(std::span<const uint8_t> head);
bool is_mbr(std::span<const uint8_t> head);
bool is_uue(std::span<const uint8_t> head);
bool is_ihex(std::span<const uint8_t> head);
}  // namespace detect

}  // namespace arkiv
