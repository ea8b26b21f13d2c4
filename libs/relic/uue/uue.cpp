/*
 * Lists and extracts the blocks of a uuencoded or begin-base64 text. Opening scans the text once
 * and keeps for each block its name, mode, body offset and a size worked out from length
 * characters or symbol counts, without decoding. Extraction seeks back to the body offset and runs
 * the lines through the decoder for the block's kind, collecting the output in batches for the
 * sink. Both passes use the same terminator test and so agree on where a block ends; a change to
 * one pass has to be matched in the other.
 */
#include "relic/uue/uue.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/utf8.hpp"
#include "relic/listing.hpp"
#include "relic/uue/lines.hpp"
#include "relic/util/writers.hpp"

namespace relic::uue {

namespace {

using Bytes = std::span<const uint8_t>;

enum class BlockKind : uint8_t { Uue, Base64 };

struct Block {
    std::string name;
    uint64_t start = 0;  // the byte after the header line
    uint64_t size = 0;   // decoded size measured while listing
    uint32_t mode = 0;
    BlockKind kind = BlockKind::Uue;
};

// Whatever the header says, a member is a plain file: a mode naming a link or a device would let
// a text plant one on extraction.
constexpr uint32_t REGULAR_FILE = 0100000;
constexpr uint32_t PERMISSION_BITS = 07777;
// A threshold, not a limit: a batch goes on once it has reached this size, so it can exceed it by
// what the last piece decoded to.
constexpr size_t OUTPUT_BATCH = 64 * 1024;

bool is_space(uint8_t b) { return b == '\t' || b == '\n' || b == '\f' || b == '\r' || b == ' '; }
bool is_base64_symbol(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '+' || b == '/';
}
// Expects a byte that is_base64_symbol accepts; anything else would come out as 63, the value of
// "/".
uint8_t base64_value(uint8_t b) {
    if (b >= 'A' && b <= 'Z') return uint8_t(b - 'A');
    if (b >= 'a' && b <= 'z') return uint8_t(b - 'a' + 26);
    if (b >= '0' && b <= '9') return uint8_t(b - '0' + 52);
    return b == '+' ? 62 : 63;
}

bool starts_with(Bytes line, std::string_view prefix) {
    return line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.begin());
}

Bytes trim_trailing(Bytes line, bool (*strip)(uint8_t)) {
    size_t n = line.size();
    while (n > 0 && strip(line[n - 1])) --n;
    return line.first(n);
}

bool is_terminator_space(uint8_t b) { return b == '\t' || b == '\n' || b == '\r' || b == ' '; }

// "end" ends either kind of block, a line of four or more "=" a Base64 one.
bool is_terminator(const Piece& piece, BlockKind kind) {
    // A later piece of a long line may happen to start with "end" or "====", but that is the
    // middle of a line.
    if (!piece.first) return false;
    Bytes stripped = trim_trailing(piece.bytes, is_terminator_space);
    // A lowercase "e" lies above the range of UUE length characters, so this line cannot be
    // mistaken for data. Trailing blanks are tolerated, but "ending" or "end x" does not match.
    if (piece.last && stripped.size() == 3 && starts_with(stripped, "end")) return true;
    return kind == BlockKind::Base64 && starts_with(stripped, "====");
}

struct Header {
    BlockKind kind;
    uint32_t mode;
    std::string name;
};

// Reads the keyword, an octal mode and a name that runs to the end of the line, inner spaces
// included: "begin 644 a b.txt" gives mode 420 (octal 644) and the name "a b.txt". Anything
// malformed gives nullopt, and the scan treats the line as ordinary text.
std::optional<Header> parse_header(Bytes line) {
    Header header{};
    size_t p = 0;
    if (starts_with(line, "begin-base64 ")) {
        header.kind = BlockKind::Base64;
        p = 13;
    } else if (starts_with(line, "begin ")) {
        header.kind = BlockKind::Uue;
        p = 6;
    } else {
        return std::nullopt;
    }
    while (p < line.size() && is_space(line[p])) ++p;
    size_t q = p;
    while (q < line.size() && !is_space(line[q])) ++q;
    // A mode that runs to the end of the line leaves no name. Six octal digits make at most 18
    // bits, so the sum below cannot overflow.
    if (q - p < 1 || q - p > 6 || q == line.size()) return std::nullopt;
    header.mode = 0;
    for (size_t i = p; i < q; ++i) {
        if (line[i] < '0' || line[i] > '7') return std::nullopt;
        header.mode = header.mode * 8 + uint32_t(line[i] - '0');
    }
    while (q < line.size() && is_space(line[q])) ++q;
    Bytes name = trim_trailing(line.subspan(q), is_space);
    if (name.empty()) return std::nullopt;
    header.name = codecs::utf8_lossy(name);
    return header;
}

// One line of a uuencoded block: a length character, then groups of four characters.
Result<void> decode_uue_line(Bytes line, std::vector<uint8_t>& out, bool& zero_length_seen) {
    // Both ends of the range stand for zero: a space is 0, and a backquote is 64, which the modulo
    // brings back to 0. The line must not be empty, as its first byte is read unchecked; the
    // caller tests that.
    auto in_range = [](uint8_t c) { return c >= 0x20 && c <= 0x60; };
    if (!in_range(line[0])) return std::unexpected(Error::corrupt("invalid UUE length character"));
    // The count of decoded bytes, 0 to 63: "M" is 0x4D, so 0x4D - 0x20 = 45.
    const size_t n = size_t(line[0] - 0x20) % 64;
    if (n == 0) {
        // Not a terminator by itself: decoding goes on, but the caller then accepts a block that
        // has no "end" line.
        zero_length_seen = true;
        return {};
    }
    // The line's bytes are written in place, not appended three at a time.
    const size_t start = out.size();
    out.resize(start + n);
    uint8_t* to = out.data() + start;
    const uint8_t* text = line.data();
    for (size_t group = 0; group < (n + 2) / 3; ++group) {
        uint8_t v[4];
        for (size_t k = 0; k < 4; ++k) {
            const size_t pos = 1 + group * 4 + k;
            // Characters missing from a short line count as spaces, that is as zero bits, so a
            // line that lost its trailing spaces still decodes to its full length. Characters
            // beyond the last needed group are never looked at.
            const uint8_t c = pos < line.size() ? text[pos] : uint8_t(' ');
            if (!in_range(c)) {
                out.resize(start + group * 3);  // the groups before the damage stand
                return std::unexpected(Error::corrupt("invalid UUE data character"));
            }
            v[k] = uint8_t((c - 0x20) % 64);
        }
        // Four 6-bit values make three bytes. For the line "#0V%T" the length is 3 and the values
        // are 16, 54, 5 and 52, giving 64|3 = 67, 96|1 = 97 and 64|52 = 116, which is "Cat".
        const uint8_t bytes[3] = {uint8_t(v[0] << 2 | v[1] >> 4), uint8_t((v[1] & 15) << 4 | v[2] >> 2),
                                  uint8_t((v[2] & 3) << 6 | v[3])};
        // The last group may be partial: with n = 4 the second group yields 4 - 3 = 1 byte, and
        // writing all three would run past the resized vector.
        const size_t take = std::min<size_t>(3, n - group * 3);
        std::copy_n(bytes, take, to + group * 3);
    }
    return {};
}

// The lines of a "begin-base64" block, decoded piece by piece with one bit accumulator across
// lines. Whitespace may only lead or trail a line; after an "=" nothing more is decoded.
class Base64Lines {
public:
    // Pieces must come in order, as the state carries over. The three flags reset below belong to
    // one line, while the accumulator, its bit count and padded_ last for the whole block.
    Result<void> decode(const Piece& piece, std::vector<uint8_t>& out) {
        if (piece.first) {
            started_ = false;
            skip_line_ = false;
            space_pending_ = false;
        }
        if (skip_line_) return {};
        Bytes bytes = piece.bytes;
        // Only the last piece shows where the line ends, so only there can trailing whitespace be
        // cut. In an earlier piece it is remembered instead and becomes an error if a symbol
        // follows.
        if (piece.last) bytes = trim_trailing(bytes, is_space);
        for (uint8_t b : bytes) {
            if (!started_) {
                if (is_space(b)) continue;
                started_ = true;
                // Once padding has been seen, any later line is skipped unread, so its contents
                // cannot raise an error.
                if (b == '=' || padded_) {
                    padded_ = true;
                    skip_line_ = true;
                    return {};
                }
            }
            if (is_space(b) && !piece.last) {
                space_pending_ = true;  // trailing unless more symbols follow in the next piece
                continue;
            }
            if (b == '=') {
                padded_ = true;
                skip_line_ = true;
                return {};
            }
            if (space_pending_ || !is_base64_symbol(b)) return std::unexpected(Error::corrupt("invalid base64 character"));
            // For "QUI=" the values are 16, 20 and 8. After two symbols 12 bits are held and 1044
            // >> 4 = 65 goes out; the third makes 10 bits and 66824 >> 2 gives 66 in its low byte.
            // The two bits left over are dropped at the "=". At most 12 bits are pending at once,
            // so the 24-bit mask loses nothing needed.
            acc_ = (acc_ << 6 | base64_value(b)) & 0xFFFFFF;
            bits_ += 6;
            if (bits_ >= 8) {
                bits_ -= 8;
                out.push_back(uint8_t(acc_ >> bits_));
            }
        }
        return {};
    }

private:
    uint32_t acc_ = 0;
    uint32_t bits_ = 0;
    bool padded_ = false;
    bool started_ = false;
    bool skip_line_ = false;
    bool space_pending_ = false;
};

// entries_ and blocks_ run in parallel: an entry's index is also the index of its block, so
// neither may be reordered or filtered alone.
class UueArchive final : public Archive {
public:
    UueArchive(std::unique_ptr<ReadSeek> reader, std::vector<Block> blocks, uint64_t length)
        : reader_(std::move(reader)), lines_(*reader_), blocks_(std::move(blocks)) {
        for (const auto& block : blocks_) {
            Entry entry;
            entry.name = normalize_path(block.name);
            entry.size = block.size;
            entry.unix_mode = (block.mode & PERMISSION_BITS) | REGULAR_FILE;
            entries_.push_back(std::move(entry));
        }
        info_.format_name = "UUE";
        info_.physical_size = length;
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= entries_.size()) return std::unexpected(index_out_of_range(index));
        const Block& block = blocks_[index];
        // All extractions share one line reader, so each starts by seeking; entries can then be
        // taken in any order and more than once.
        if (auto r = lines_.seek(block.start); !r) return std::unexpected(r.error());
        util::ProgressWriter out(sink, progress);
        Base64Lines base64;
        bool zero_length_seen = false;
        bool terminated = false;
        Piece piece;
        // A line holds 45 bytes or fewer: they go on in batches, as a handover per line costs more
        // than its decoding. What was decoded before a damaged line is handed on before the error.
        std::vector<uint8_t> decoded;
        // Less than one batch is held when a piece arrives, and a full piece decodes to at most
        // 49152 bytes, so this buffer never has to grow.
        decoded.reserve(OUTPUT_BATCH + LineReader::PIECE_BYTES);
        auto hand_on = [&]() -> Result<void> {
            if (decoded.empty()) return {};
            auto w = out.write(decoded);
            decoded.clear();
            if (!w) return std::unexpected(Error::from_io(w.error()));
            return {};
        };
        // If the sink refuses the bytes decoded so far, its error is returned in place of the
        // decoding error.
        auto fail = [&](Error error) -> Result<uint64_t> {
            if (auto r = hand_on(); !r) return std::unexpected(r.error());
            return std::unexpected(std::move(error));
        };
        for (;;) {
            auto more = lines_.next(piece);
            if (!more) return fail(more.error());
            if (!*more) break;
            if (piece.last) strip_line_end(piece.bytes);
            if (is_terminator(piece, block.kind)) {
                terminated = true;
                break;
            }
            if (block.kind == BlockKind::Base64) {
                if (auto r = base64.decode(piece, decoded); !r) return fail(r.error());
            } else if (piece.first && !piece.bytes.empty()) {
                // Later pieces of an overlong line are ignored. Even the greatest length, 63,
                // needs just 1 + 21 * 4 = 85 characters, which fit easily in the first piece.
                if (auto r = decode_uue_line(piece.bytes, decoded, zero_length_seen); !r) return fail(r.error());
            }
            if (decoded.size() >= OUTPUT_BATCH) {
                if (auto r = hand_on(); !r) return std::unexpected(r.error());
            }
        }
        if (auto r = hand_on(); !r) return std::unexpected(r.error());
        // A Base64 block needs its terminator. A UUE block may also end with the input if a
        // zero-length line came somewhere before. Otherwise the call fails, though the sink has
        // already received the decoded bytes.
        if (terminated || (block.kind == BlockKind::Uue && zero_length_seen)) return out.written();
        return std::unexpected(Error::corrupt("UUE block not terminated"));
    }

private:
    // Must stay declared before lines_, which is constructed from a reference to the reader held
    // here.
    std::unique_ptr<ReadSeek> reader_;
    LineReader lines_;
    std::vector<Block> blocks_;
    std::vector<Entry> entries_;
    ArchiveInfo info_;
};

Result<std::vector<Block>> scan_blocks(ReadSeek& reader) {
    LineReader lines(reader);
    std::vector<Block> blocks;
    std::optional<Block> current;
    uint64_t symbols = 0;
    auto close = [&] {
        // Padding is not counted as a symbol, so "QUI=" has 3 symbols and 3 * 3 / 4 = 2 bytes; the
        // rounding down drops the leftover bits.
        if (current->kind == BlockKind::Base64) current->size = symbols * 3 / 4;
        blocks.push_back(std::move(*current));
        current.reset();
    };
    Piece piece;
    for (;;) {
        auto more = lines.next(piece);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (piece.last) strip_line_end(piece.bytes);
        // Headers are looked for only between blocks; a "begin" line inside an open block is part
        // of its body.
        if (!current) {
            // A header longer than one piece is no header: its name could not be a real one.
            if (!piece.first || !piece.last) continue;
            if (auto header = parse_header(piece.bytes)) {
                // The whole header line has been handed out, so the offset now points just past
                // its LF, where extraction has to resume.
                current = Block{std::move(header->name), lines.offset(), 0, header->mode, header->kind};
                symbols = 0;
            }
            continue;
        }
        if (is_terminator(piece, current->kind)) {
            close();
        } else if (current->kind == BlockKind::Base64) {
            symbols += uint64_t(std::count_if(piece.bytes.begin(), piece.bytes.end(), is_base64_symbol));
        } else if (piece.first && !piece.bytes.empty() && piece.bytes[0] >= 0x20 && piece.bytes[0] <= 0x60) {
            // Counts the promised length without looking at the data. A bad length character adds
            // nothing here and is reported on extraction.
            current->size += uint64_t(piece.bytes[0] - 0x20) % 64;
        }
    }
    // A block cut off by the end of input is still listed; extraction decides whether it counts as
    // complete.
    if (current) close();
    return blocks;
}

}  // namespace

Result<std::unique_ptr<Archive>> open(std::unique_ptr<ReadSeek> reader, uint64_t length) {
    // The scan borrows the reader, and ownership moves into the archive only afterwards. The scan
    // leaves the reader at the end of the input, which does no harm because extraction seeks
    // first.
    auto blocks = scan_blocks(*reader);
    if (!blocks) return std::unexpected(blocks.error());
    if (blocks->empty()) return std::unexpected(Error::corrupt("no UUE blocks"));
    return std::make_unique<UueArchive>(std::move(reader), std::move(*blocks), length);
}

}  // namespace relic::uue
