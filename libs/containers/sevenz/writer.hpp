// Writing a 7z archive: blocks are compressed with a given coder configuration and their packed
// streams written as each block finishes; finish() writes the header (LZMA-compressed, optionally
// AES-encrypted) and then the signature header in the 32 bytes reserved at the start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/encoder.hpp"
#include "codecs/io.hpp"
#include "codecs/secure.hpp"
#include "codecs/sevenz_aes.hpp"
#include "containers/sevenz/database.hpp"
#include "containers/sevenz/error.hpp"
#include "containers/sevenz/parallel.hpp"

namespace containers::sevenz {

enum class CoderKind : uint8_t { Copy, Deflate, Bzip2, Lzma, Lzma2, Ppmd, Zstd };

struct Encryption {
    codecs::SecureBytes password;  // UTF-16LE (password_form)
    codecs::sevenz_aes::Parameters parameters;
};

// One compression method with its parameters, optionally followed by AES-256.
struct CoderConfig {
    CoderKind kind = CoderKind::Copy;
    codecs::EncoderOptions options;  // level, dictionary, nice length, PPMd order and memory
    // LZMA2 only: with a chunk size the input is cut into pieces of that many bytes, each an
    // independent LZMA2 stream (starting with a dictionary reset), `threads` of them encoded at once
    // through `parallel` (one after another without it).
    uint64_t chunk_size = 0;
    uint32_t threads = 1;
    ParallelRun parallel;
    std::optional<Encryption> encryption;
};

// An entry as the header stores it.
struct NewEntry {
    std::string name;  // UTF-8
    bool has_data = false;
    bool folder = false;
    std::optional<uint64_t> modified;    // Windows FILETIME
    std::optional<uint32_t> attributes;  // Windows attributes, 0x8000 with a Unix mode in the top bits
    uint64_t size = 0;
    std::optional<uint64_t> created;   // Windows FILETIME
    std::optional<uint64_t> accessed;  // Windows FILETIME
    bool anti = false;                 // an entry without data that deletes its name when applied
};

// Gives the reader of the data of entries[index] of the call.
using OpenEntry = std::function<Result<std::unique_ptr<codecs::io::Reader>>(size_t index)>;

// A block compressed into memory, to be appended later (blocks made in parallel keep their order).
struct PreparedBlock {
    Block block;  // coders, bindings, inputs, unpack sizes
    std::vector<uint8_t> packed;
    std::vector<uint64_t> entry_sizes;
    std::vector<uint32_t> entry_crcs;
};

// A block taken over as it is from another archive: its coders, packed streams and the sizes and
// CRCs of its entries.
struct RawBlock {
    Block block;                       // coders, bindings, inputs, unpack sizes, crc
    std::vector<uint64_t> pack_sizes;  // one per packed stream, in order
    std::vector<uint64_t> entry_sizes;
    std::vector<uint32_t> entry_crcs;
};

// Where the archive goes: written front to back, except the signature header at the very start.
class ArchiveOutput {
public:
    virtual ~ArchiveOutput() = default;
    virtual codecs::io::IoResult<void> write(std::span<const uint8_t> data) = 0;
    // Writes the 32 bytes over the reserved start; later writes would go after the end again.
    virtual codecs::io::IoResult<void> write_start(std::span<const uint8_t> signature_header) = 0;
};

class Writer {
public:
    // Reserves the signature header.
    static Result<Writer> start(ArchiveOutput& out);
    Writer(Writer&&) noexcept = default;

    // With encryption the encoded header is also AES-encrypted.
    void encrypt_header(std::optional<Encryption> encryption) { header_encryption_ = std::move(encryption); }

    // Compresses the data of the entries into one block (solid when there are several) straight
    // into the archive. Each entry's size becomes the count of bytes its reader gave; the sizes given
    // beforehand only bound what the coder allocates.
    Result<void> add_block(std::vector<NewEntry> entries, const OpenEntry& open, const CoderConfig& config);
    // add_block for each list of entries in turn (`open` numbers the entries of all blocks in
    // order), the same archive as those calls would make. Multi-threaded LZMA2 blocks share their
    // coder threads: the next block's data is read and encoded while the last chunks of the block
    // before it still are, so the threads do not wait at block boundaries. before_block(k) runs
    // before block k's data is read; its failure ends the call.
    using BlockStart = std::function<Result<void>(size_t block)>;
    Result<void> add_blocks(std::vector<std::vector<NewEntry>> blocks, const OpenEntry& open,
                            const CoderConfig& config, const BlockStart& before_block = nullptr);
    // Compresses one entry's data into memory; safe to call on several threads at once. With the
    // data's expected size the coder allocates no more than that size needs.
    static Result<PreparedBlock> prepare_block(codecs::io::Reader& data, const CoderConfig& config,
                                               std::optional<uint64_t> expected_size = std::nullopt);
    Result<void> append_prepared(NewEntry entry, PreparedBlock block);
    // Copies a block's packed streams from `packed`, each of block.pack_sizes bytes in turn.
    Result<void> push_raw_block(std::vector<NewEntry> entries, const RawBlock& block, codecs::io::Reader& packed);
    // Takes over a block whose packed streams the caller has just put into the archive output itself
    // (copied between files), right after what was written before: as many bytes as its pack sizes
    // total.
    Result<void> adopt_raw_block(std::vector<NewEntry> entries, const RawBlock& block);
    // An entry without data: an empty file or a folder.
    void add_empty(NewEntry entry);

    // Writes the header and the signature header. The writer is spent afterwards.
    Result<void> finish();

private:
    explicit Writer(ArchiveOutput& out) : out_(&out) {}
    Result<void> write_packed(std::span<const uint8_t> bytes);
    struct WrittenBlock {
        Block block;
        std::vector<uint64_t> entry_sizes;
        std::vector<uint32_t> entry_crcs;
    };
    void record_block(WrittenBlock block, std::span<const uint64_t> pack_sizes, std::vector<NewEntry> entries);

    ArchiveOutput* out_;
    uint64_t packed_end_ = 0;  // bytes of packed streams written after the signature header
    std::vector<uint64_t> pack_sizes_;
    std::vector<WrittenBlock> blocks_;
    std::vector<NewEntry> entries_;
    std::optional<Encryption> header_encryption_;
    bool finished_ = false;
};

}  // namespace containers::sevenz
