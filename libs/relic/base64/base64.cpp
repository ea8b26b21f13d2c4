/*
 * Decodes Base64 text piece by piece and presents it as an archive with one entry. Opening tests a
 * sample of the text, then decodes the whole source into a counting writer to learn the entry's
 * size; extraction runs the same decode again into the sink. The decoder keeps an unfinished group
 * between chunks and stops for good at padding or at an invalid byte, so whatever follows is
 * ignored.
 */
#include "relic/base64/base64.hpp"

#include <string>

#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::base64 {

namespace {

// The accumulator starts as 1 and shifts left by 6 for a symbol, so that leading 1 sits at bit 12
// with two symbols held and at bit 18 with three.
constexpr uint32_t TWO_HELD = 0x1000;
constexpr uint32_t THREE_HELD = 0x40000;
constexpr size_t SNIFF_BYTES = 4096;
// Prose made only of letters and spaces has its first space within a word's length.
constexpr uint64_t PROSE_WORD = 20;

uint8_t low(uint32_t v) { return uint8_t(v & 0xFF); }

Error not_base64() { return Error::corrupt("not Base64 text"); }

}  // namespace

void decode_table(DecodeTable& table) {
    // Bytes not named below stay invalid. Symbol values lie under CLASS_PAD, so a single
    // comparison separates them from the other classes.
    table.fill(CLASS_INVALID);
    for (int i = 0; i < 26; ++i) {
        table[size_t('A' + i)] = uint8_t(i);
        table[size_t('a' + i)] = uint8_t(26 + i);
    }
    for (int i = 0; i < 10; ++i) table[size_t('0' + i)] = uint8_t(52 + i);
    table['+'] = 62;
    table['/'] = 63;
    table['='] = CLASS_PAD;
    for (uint8_t skipped : {0x09, 0x0A, 0x0D, 0x20, 0xA0}) table[skipped] = CLASS_SKIP;
}

Decoder::Decoder() { decode_table(table_); }

// Ends decoding: feed and finish return at once in a state other than Running. Resetting the
// accumulator drops held symbols, so callers flush them first.
void Decoder::stop(DecodeState state) {
    state_ = state;
    acc_ = 1;
    pad_pending_ = false;
}

// Three held symbols are 18 bits and yield two bytes, two are 12 bits and yield one; the spare low
// bits are dropped. "TWE" gives "Ma". A lone symbol has too few bits for a byte and yields
// nothing.
uint8_t* Decoder::flush_partial(uint8_t* out) const {
    if (acc_ & THREE_HELD) {
        *out++ = low(acc_ >> 10);
        *out++ = low(acc_ >> 2);
    } else if (acc_ >= TWO_HELD) {
        *out++ = low(acc_ >> 4);
    }
    return out;
}

void Decoder::feed(std::span<const uint8_t> chunk, std::vector<uint8_t>& out) {
    if (state_ != DecodeState::Running) return;
    // Written through a pointer into room made up front: three bytes a group of four symbols, of
    // which the chunk completes at most n / 4 + 1 (the first with symbols held from the last), and
    // at most two when a partial group is flushed.
    const size_t start = out.size();
    out.resize(start + (chunk.size() / 4 + 2) * 3);
    uint8_t* at = out.data() + start;
    const uint8_t* table = table_.data();
    for (uint8_t byte : chunk) {
        const uint8_t c = table[byte];
        // Two symbols and one "=" have been seen. The byte they hold is written whatever comes
        // next, but a second "=" is needed for the state to be Padded rather than Invalid.
        if (pad_pending_) {
            if (c == CLASS_SKIP) continue;
            *at++ = low(acc_ >> 4);
            stop(c == CLASS_PAD ? DecodeState::Padded : DecodeState::Invalid);
        } else if (c < CLASS_PAD) {
            const uint32_t old = acc_;
            acc_ = acc_ << 6 | c;
            // With three symbols already held, this one completes the group. The first two bytes
            // come from the old value and the third from the low bits of the new one: "TWFu" gives
            // "M" and "a" from old, "n" from acc_.
            if (old & THREE_HELD) {
                at[0] = low(old >> 10);
                at[1] = low(old >> 2);
                at[2] = low(acc_);
                at += 3;
                acc_ = 1;
            }
        } else if (c == CLASS_PAD) {
            // With no symbol or one held there is no byte to pad, so "=" is invalid here. Three
            // held need just this one "="; two held wait for another, possibly in the next chunk.
            if (acc_ < TWO_HELD) {
                stop(DecodeState::Invalid);
            } else if (acc_ & THREE_HELD) {
                at = flush_partial(at);
                stop(DecodeState::Padded);
            } else {
                pad_pending_ = true;
            }
        } else if (c == CLASS_INVALID) {
            at = flush_partial(at);
            stop(DecodeState::Invalid);
        }
        if (state_ != DecodeState::Running) break;
    }
    // Cuts off the room that was not used, leaving earlier contents of out in place.
    out.resize(size_t(at - out.data()));
}

void Decoder::finish(std::vector<uint8_t>& out) {
    if (state_ != DecodeState::Running) return;
    uint8_t partial[2];
    out.insert(out.end(), partial, flush_partial(partial));
    // The argument is worked out before stop resets the accumulator. A missing second "=" counts
    // as Truncated, although its byte has been flushed.
    stop(acc_ == 1 && !pad_pending_ ? DecodeState::Ended : DecodeState::Truncated);
}

Result<Decoded> decode_source(const SharedSource& source, codecs::io::Writer& out) {
    Decoder decoder;
    std::vector<uint8_t> input(util::COPY_CHUNK);
    std::vector<uint8_t> output;
    output.reserve(util::COPY_CHUNK);
    Decoded result;
    uint64_t offset = 0;
    for (;;) {
        auto got = source.read_at(offset, input);
        if (!got) return std::unexpected(Error::from_io(got.error()));
        output.clear();
        if (*got == 0) {
            decoder.finish(output);
        } else {
            decoder.feed(std::span(input).first(*got), output);
            offset += *got;
        }
        if (auto w = out.write(output); !w) return std::unexpected(Error::from_io(w.error()));
        result.total += output.size();
        // Leaves the loop at the end of the source, or earlier when the decoder has stopped; the
        // output of that last chunk is already written.
        if (*got == 0 || decoder.state() != DecodeState::Running) break;
    }
    result.state = decoder.state();
    return result;
}

namespace {

// The sample test: only symbols and skipped bytes, a sensible "=" position, and no early space
// followed by more symbols, as ordinary words would give.
bool looks_like_base64(std::span<const uint8_t> sample) {
    DecodeTable table;
    decode_table(table);
    uint64_t symbols = 0;
    uint64_t first_space_at = 0;
    // The first space is judged by the symbols before it: "hello world" has 5 and is refused,
    // while lines of 76 symbols pass. A space with no symbols after it does no harm.
    auto space_rule = [&] { return first_space_at == 0 || first_space_at >= PROSE_WORD || symbols == first_space_at; };
    for (uint8_t byte : sample) {
        const uint8_t c = table[byte];
        if (c < CLASS_PAD) {
            ++symbols;
        } else if (c == CLASS_SKIP) {
            if (byte == 0x20 && symbols > 0 && first_space_at == 0) first_space_at = symbols;
        } else if (c == CLASS_PAD) {
            // The first "=" settles the verdict; it fits after two or three symbols of a group.
            return (symbols % 4 == 2 || symbols % 4 == 3) && space_rule();
        } else {
            return false;
        }
    }
    // No test for whole groups here, since the sample may be cut in the middle of one.
    return symbols >= 4 && space_rule();
}

class Base64Archive final : public Archive {
public:
    Base64Archive(SharedSource source, uint64_t size) : source_(std::move(source)) {
        Entry entry;
        entry.name = "data";
        entry.size = size;
        entries_.push_back(std::move(entry));
        info_.format_name = "Base64";
        info_.physical_size = source_.len();
    }

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return entries_; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= entries_.size()) return std::unexpected(index_out_of_range(index));
        util::ProgressWriter writer(sink, progress);
        auto decoded = decode_source(source_, writer);
        if (!decoded) return std::unexpected(decoded.error());
        // Other final states count as success, so text followed by foreign bytes still extracts.
        // By this point the decoded bytes have already reached the sink.
        if (decoded->state == DecodeState::Truncated) return std::unexpected(Error::corrupt("unexpected end of Base64 data"));
        return decoded->total;
    }

private:
    SharedSource source_;
    std::vector<Entry> entries_;
    ArchiveInfo info_;
};

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    auto sample = source.read_vec_up_to(0, SNIFF_BYTES);
    if (!sample) return std::unexpected(Error::from_io(sample.error()));
    if (sample->empty() || !looks_like_base64(*sample)) return std::unexpected(not_base64());
    codecs::io::CountingWriter counter;
    auto decoded = decode_source(source, counter);
    if (!decoded) return std::unexpected(decoded.error());
    // One or two bytes before an invalid character are too little evidence to call the input
    // Base64.
    if (decoded->total == 0 || (decoded->total <= 2 && decoded->state == DecodeState::Invalid))
        return std::unexpected(not_base64());
    return std::make_unique<Base64Archive>(std::move(source), decoded->total);
}

}  // namespace relic::base64
