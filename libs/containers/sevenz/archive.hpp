// Reading a 7z archive: the signature header, the (possibly encoded or encrypted) header and the
// archive database it describes, and the block decoder that hands out the entries of one block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "codecs/io.hpp"
#include "codecs/secure.hpp"
#include "containers/sevenz/database.hpp"
#include "containers/sevenz/error.hpp"
#include "containers/sevenz/parallel.hpp"

namespace containers::sevenz {

// What decoding may use: the password in the facility's form (password_form), the thread count and
// the memory budget in bytes for dictionaries, models and the header (none: the codecs' default
// ceiling, half of physical memory). With a runner and several threads, an LZMA2 stream that the
// encoder cut into independent pieces is decoded a piece per thread on the runner's threads.
struct DecodeOptions {
    const codecs::SecureBytes* password = nullptr;
    uint32_t threads = 1;
    std::optional<uint64_t> memory_limit;
    ParallelRun parallel;
    // What the pieces of a block decoded ahead in parallel may hold at once, when less than the
    // memory limit; unlike that limit it never fails a decoding, only narrows it.
    std::optional<uint64_t> parallel_budget;
};

// The password as 7z keys are derived from it: the UTF-8 text as UTF-16LE (invalid sequences become
// U+FFFD).
codecs::SecureBytes password_form(std::span<const uint8_t> utf8);

// Reads the signature header at position 0 of `archive` and the database its next header describes.
Result<Database> read_archive(codecs::io::SeekReader& archive, const DecodeOptions& options);

// Whether the first 32 bytes are a signature header whose start-header CRC matches.
bool is_signature_header(std::span<const uint8_t> bytes);

enum class Step : uint8_t { Continue, Stop };

// Called for each entry of a block in archive order with a reader limited to the entry's size that
// checks its CRC at the end; unread data is skipped before the next entry. An error stops the block.
using EntryVisitor = std::function<Result<Step>(uint32_t entry, codecs::io::Reader& data)>;

// Decodes block `block` from its start and presents its entries to `visit` until it asks to stop.
Result<void> decode_block(codecs::io::SeekReader& archive, const Database& db, uint32_t block,
                          const DecodeOptions& options, const EntryVisitor& visit);

// What decoding the block allocates: its coders' dictionaries, models and tables and its read
// buffers. A coder whose needs cannot be told (an unknown method, bad properties) counts nothing;
// its error shows when the block is decoded.
uint64_t block_memory(const Database& db, uint32_t block);

// A reader of the block's whole decoded output (at most its unpack size), for the header and tests.
Result<std::unique_ptr<codecs::io::Reader>> open_block(codecs::io::SeekReader& archive, const Database& db,
                                                       uint32_t block, const DecodeOptions& options);

}  // namespace containers::sevenz
