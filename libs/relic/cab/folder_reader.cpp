/*
 * Presents a folder's chain of data blocks as one continuous byte stream. open chooses the decoder
 * from the compression field, read hands out the current block's bytes, and next_block loads and
 * decodes another when they run out. Apart from stored data, decoders carry state from block to
 * block, so blocks go through in order and the reader cannot move back.
 */
#include <algorithm>
#include <utility>

#include "codecs/bytes.hpp"
#include "codecs/decoder.hpp"
#include "codecs/try.hpp"
#include "relic/cab/cab.hpp"

namespace relic::cab {

namespace {

constexpr size_t MSZIP_HISTORY = 32768;

// XORs the data as little-endian 32-bit words, then the one to three bytes left over, gathered
// with the first highest: 01 02 03 count as 0x010203. The size word of the block header is mixed
// in as well.
uint32_t block_checksum(std::span<const uint8_t> data, uint32_t sizes) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= data.size(); i += 4) sum ^= codecs::le32(data.data() + i);
    uint32_t tail = 0;
    for (; i < data.size(); ++i) tail = tail << 8 | data[i];
    return sum ^ tail ^ sizes;
}

// An MSZIP block is a deflate stream of its own after the "CK" mark, but its matches may reach
// into the previous blocks' output, which is why the history is passed in. The returned span
// points into state.output and lasts until the next block.
Result<std::span<const uint8_t>> decode_mszip(MszipState& state, std::span<const uint8_t> block, uint32_t size,
                                              bool first_block) {
    const auto bad = [] { return std::unexpected(Error::corrupt("bad MSZIP block")); };
    if (block.size() < 2 || block[0] != 'C' || block[1] != 'K') return bad();
    if (first_block) state.history.clear();
    state.output.resize(size);
    auto produced = codecs::inflate_with_history(state.history, block.subspan(2), state.output);
    if (!produced || *produced != size) return bad();
    if (size >= MSZIP_HISTORY) {
        state.history.assign(state.output.end() - MSZIP_HISTORY, state.output.end());
    } else {
        // Keeps just enough old bytes for the total to stay within 32768: with a full history and
        // a block of 10000, the newest 22768 remain and the block is appended. A shorter history
        // is kept whole if it fits.
        const size_t keep = std::min(state.history.size(), MSZIP_HISTORY - size);
        state.history.erase(state.history.begin(), state.history.end() - keep);
        state.history.insert(state.history.end(), state.output.begin(), state.output.end());
    }
    return std::span<const uint8_t>(state.output);
}

}  // namespace

Result<std::unique_ptr<FolderReader>> FolderReader::open(const CabArchive& archive, size_t index) {
    if (index >= archive.folders().size()) return std::unexpected(Error::corrupt("bad CAB folder index"));
    const auto& folder = archive.folders()[index];
    const uint32_t method = folder.compression & 0x0F, window = (folder.compression >> 8) & 0x1F;
    BlockDecoder decoder;
    switch (method) {
        case 0: decoder = Stored{}; break;
        case 1: decoder = MszipState{}; break;
        case 2: {
            if (window > 21) return std::unexpected(Error::unsupported("Quantum window 2^" + std::to_string(window)));
            ZK_TRY(quantum, codec::quantum::Decoder::create(window));
            decoder = std::move(quantum);
            break;
        }
        case 3: {
            ZK_TRY(lzx, codec::lzx::Decoder::create(window, false));
            decoder = std::move(lzx);
            break;
        }
        default: return std::unexpected(Error::unsupported("CAB method " + std::to_string(method)));
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<FolderReader>(
        new FolderReader(std::move(decoder), archive.source(), archive.block_reserve(), folder));
}

Result<void> FolderReader::next_block() {
    ZK_TRY(header, source_.read_exact_vec(next_block_, 8));
    // The reserve bytes announced by the cabinet header lie between the 8-byte block header and
    // the data.
    const uint64_t data_at = next_block_ + 8 + reserve_;
    const uint16_t packed = codecs::le16(header.data() + 4), size = codecs::le16(header.data() + 6);
    input_.resize(packed);
    auto n = source_.read_at(data_at, input_);
    if (!n) return std::unexpected(Error::from_io(n.error()));
    if (*n != packed) return std::unexpected(Error::corrupt("unexpected end of data"));
    next_block_ = data_at + packed;
    --blocks_left_;
    const uint32_t stored_sum = codecs::le32(header.data());
    // A stored sum of zero means that the block has none. The second word of the header holds both
    // sizes, packed in the low half, and enters the sum as it stands.
    if (stored_sum != 0 && block_checksum(input_, codecs::le32(header.data() + 4)) != stored_sum)
        return std::unexpected(Error::crc());
    if (size == 0) return std::unexpected(Error::unsupported("CAB block continued in next cabinet"));
    // Read and cleared in one step, so a single block is treated as the first. The LZX decoder
    // takes the flag the other way round, as a request to keep its state.
    const bool first = std::exchange(first_block_, false);
    Result<std::span<const uint8_t>> decoded = std::visit(
        [&](auto& state) -> Result<std::span<const uint8_t>> {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, Stored>) {
                if (packed != size) return std::unexpected(Error::corrupt("bad stored CAB block"));
                // Swapping avoids a copy, and output_ must not point into input_, which the next
                // call overwrites.
                stored_output_.swap(input_);
                return std::span<const uint8_t>(stored_output_);
            } else if constexpr (std::is_same_v<State, MszipState>) {
                return decode_mszip(state, input_, size, first);
            } else if constexpr (std::is_same_v<State, codec::quantum::Decoder>) {
                return state.decode_block(input_, size, first);
            } else {
                return state.decode(input_, size, !first);
            }
        },
        decoder_);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    // This view is valid until the next block is decoded, so read asks for one only after handing
    // out the last byte.
    output_ = *decoded;
    output_pos_ = 0;
    return {};
}

codecs::io::IoResult<size_t> FolderReader::read(std::span<uint8_t> out) {
    // Returns before a block is decoded for nothing. For a non-empty buffer, 0 means the end of
    // the folder.
    if (out.empty()) return size_t(0);
    while (output_pos_ == output_.size()) {
        if (blocks_left_ == 0) return size_t(0);
        if (auto next = next_block(); !next) return std::unexpected(next.error().into_io());
    }
    // A read does not cross a block boundary, so it may return less than asked while more data
    // follows.
    const size_t n = std::min(out.size(), output_.size() - output_pos_);
    std::copy_n(output_.data() + output_pos_, n, out.data());
    output_pos_ += n;
    return n;
}

// Gives the reader as its base type, the form extract_batch needs for its stream callback.
Result<std::unique_ptr<codecs::io::Reader>> open_folder_stream(const CabArchive& archive, size_t folder) {
    ZK_TRY(reader, FolderReader::open(archive, folder));
    return std::unique_ptr<codecs::io::Reader>(std::move(reader));
}

}  // namespace relic::cab
