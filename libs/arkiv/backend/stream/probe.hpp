// What opening a single-stream file learns about its one member without decoding it: the gzip
// header's name, time and ISIZE, the .lzma header's size, the sizes in lzip member trailers, an XZ
// index's sizes, a Zstandard frame's content size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "arkiv/error.hpp"
#include "arkiv/model.hpp"
#include "codecs/io.hpp"

namespace arkiv::backend::stream {

struct GzipInfo {
    std::optional<uint64_t> size;  // ISIZE of the last member: the size modulo 2^32
    std::optional<std::string> name;
    std::optional<Timestamp> modified;
};

// raw positioned at 0.
Result<GzipInfo> gzip_info(codecs::io::SeekReader& raw);
std::optional<uint64_t> probe_lzma(codecs::io::SeekReader& raw);
// The uncompressed sizes in the index of the file's last XZ stream, added up; absent when the footer
// or the index does not read as one.
std::optional<uint64_t> xz_index_size(codecs::io::SeekReader& raw);
// The content size of a Zstandard file's first frame, when its header states one.
std::optional<uint64_t> zstd_frame_size(codecs::io::SeekReader& raw);
// The total of the data sizes in the member trailers, when they chain exactly back to offset 0.
std::optional<uint64_t> lzip_members(codecs::io::SeekReader& raw);

}  // namespace arkiv::backend::stream
