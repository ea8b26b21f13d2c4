// Compact Pro archives (classic Macintosh), bare or inside a MacBinary wrapper: a catalogue of
// folders and files, each file a resource fork and a data fork packed on their own with RLE or with
// LZ77 + Huffman blocks before the same RLE. The data fork is what is extracted; the resource fork
// is decoded only for the CRC, which covers both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "relic/archive.hpp"
#include "relic/source.hpp"

namespace relic::cpt {

Result<std::unique_ptr<Archive>> open(SharedSource source);

// Receives a fork's unpacked bytes piece by piece, in order.
using ForkOutput = std::function<Result<void>(std::span<const uint8_t>)>;

// Unpacks the fork of packed_length bytes at offset of the archive window into exactly
// unpacked_length bytes, handed to output in pieces of about 256 KiB.
Result<void> decode_fork(const SharedSource& archive, uint64_t offset, uint64_t packed_length, uint64_t unpacked_length,
                         bool lzh, const ForkOutput& output);

}  // namespace relic::cpt
