// cpio streams in the old binary (either byte order), odc, newc and crc forms, plain or compressed as
// a whole; the same reader lists the payload of RPM packages and of XAR "Content" files.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "relic/archive.hpp"
#include "relic/payload/payload.hpp"

namespace relic::cpio {

// Reads the whole decompressed stream once; member data is found again by its position in it.
// format_name labels the archive ("Cpio", "Rpm", "Xip"); a comment given replaces the one naming the
// payload's compression. Only the trailer ends the stream: damage or an end met after the first member
// keeps the members listed before it and fails the batch that extracts them, as does damage the
// caller found in the payload as a whole.
Result<std::unique_ptr<Archive>> open(PayloadSource payload, const char* format_name, uint64_t physical_size,
                                      std::optional<std::string> comment = std::nullopt,
                                      std::optional<Error> damage = std::nullopt);

// A cpio file: the compression is sniffed from its first bytes.
Result<std::unique_ptr<Archive>> open_file(SharedSource source);

}  // namespace relic::cpio
