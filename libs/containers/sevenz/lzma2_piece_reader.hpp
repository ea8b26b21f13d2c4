// Reading an LZMA2 stream a piece per thread. A multi-threaded encoder starts each of its pieces
// with a chunk that resets the dictionary, the state and the properties; such a piece needs nothing
// before it. The packed stream is walked chunk header by chunk header (each says its sizes, so the
// data is only copied), cut at those resets, the pieces are decoded at the same time and their
// output is handed on in stream order.
#pragma once

#include <memory>
#include <optional>

#include "codecs/decoder.hpp"
#include "containers/sevenz/parallel.hpp"

namespace containers::sevenz {

// The decoded output of the LZMA2 stream `packed`, with `options` as the sequential decoder takes
// them (properties, unpacked size, memory limit). Whatever the walk cannot follow (a bad control
// byte, a stream cut short, more output than the unpacked size), a piece that fails to decode and a
// piece too large for the memory limit are decoded from their start to the end by the sequential
// decoder, so data and errors are those of decoding the stream in one go; so is a stream without
// resets. The pieces decoded or held at once stay within `threads` and the memory limit, and within
// `budget` when given: a piece over that alone is decoded in one go, never refused.
std::unique_ptr<codecs::io::Reader> make_lzma2_piece_reader(std::unique_ptr<codecs::io::Reader> packed,
                                                            const codecs::DecoderOptions& options, uint32_t threads,
                                                            ParallelRun parallel,
                                                            std::optional<uint64_t> budget = std::nullopt);

}  // namespace containers::sevenz
