/*
 * Decodes the compressed data of RAR 5 records into a sliding window and writes the result out,
 * with filters undone on the way. Unpacker::unpack reads one block after another, loads new
 * Huffman tables when a block carries them, and lets decode_block turn symbols into literals,
 * matches and filter requests. Decoded bytes stay in the window until flush sends them on,
 * directly or through the filter that covers them. Positions count from the start of the solid run
 * and are masked only to index the window. The state outlives a call, so records of a solid run
 * must be unpacked in order.
 */
#include "containers/rar/rar5_unpack.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>

#include "codecs/bytes.hpp"
#include "containers/rar/rar5_format.hpp"

namespace containers::rar {

namespace {

// Codes up to this length are found with one table lookup; longer ones need a search by length.
constexpr unsigned QUICK_BITS = 10;

// Bounds the buffer that add_filter reserves for a single filter.
constexpr uint64_t MAX_FILTER_LENGTH = 0x400000;
constexpr size_t MAX_PENDING_FILTERS = 8192;
// The longest match a symbol can produce (slot 43 with all extra bits, plus the distance bonus).
constexpr uint64_t MAX_SYMBOL_MATCH = 0x1104;
// A filter's fields alone can take 76 bits, so a symbol begun on the last bit of a block may read
// well past it, and each peek loads eight bytes at once.
constexpr size_t PAD = 64;

Error damaged(const char* what) { return Error::corrupt(std::string("damaged compressed data: ") + what); }

// Bits of one block, most significant bit first. The buffer carries PAD zero bytes past the block so
// peeks never leave it; position checks against the block's bit count catch overruns.
struct BitReader {
    const uint8_t* data = nullptr;
    uint64_t pos = 0;   // in bits
    uint64_t end = 0;   // bits of the block

    // Loads eight bytes, shifts out the bits already used in the first one and keeps the top 32.
    // At pos 13 it starts from byte 1 and drops 5 bits. The position does not move.
    uint32_t peek32() const {
        const uint8_t* p = data + (pos >> 3);
        const uint64_t v = codecs::be64(p);
        return uint32_t((v << (pos & 7)) >> 32);
    }
    // n <= 32.
    uint32_t bits(unsigned n) {
        // Without this return, n = 0 would shift a 32-bit value by 32, which is undefined.
        if (n == 0) return 0;
        uint32_t v = peek32() >> (32 - n);
        pos += n;
        return v;
    }
    // The high part comes first: 40 bits are read as 8 and then 32.
    uint64_t bits64(unsigned n) {
        if (n <= 32) return bits(n);
        uint64_t hi = bits(n - 32);
        return hi << 32 | bits(32);
    }
    bool overrun() const { return pos > end; }
};

// A canonical Huffman decoder: codes of one length are consecutive numbers given out in symbol
// order. For each length it keeps the first code, the number of codes and where their symbols
// begin in sorted_, which is enough to turn a code back into its symbol.
class Huffman {
public:
    // False when the lengths over-subscribe the code space.
    bool build(std::span<const uint8_t> lengths) {
        size_ = lengths.size();
        std::array<uint16_t, format::MAX_CODE_LEN + 1> count{};
        for (uint8_t l : lengths) count[l]++;
        // Length 0 marks an unused symbol, which must not take up code space.
        count[0] = 0;
        uint32_t code = 0;
        std::array<uint16_t, format::MAX_CODE_LEN + 2> offset{};
        for (unsigned l = 1; l <= format::MAX_CODE_LEN; ++l) {
            // The first code of a length follows the last one of the length before, with a zero
            // bit appended. Lengths {2, 1, 2} give symbol 1 the code 0, symbol 0 the code 10 and
            // symbol 2 the code 11, and sorted_ begins 1, 0, 2.
            code = (code + count[l - 1]) << 1;
            if (l == 1) code = 0;
            first_[l] = code;
            count_[l] = count[l];
            offset[l + 1] = uint16_t(offset[l] + count[l]);
            offset_[l] = offset[l];
            // There are only 2^l codes of l bits; three codes of length 1 would fail here. Too few
            // codes are accepted, and decode() then answers -1 for the gaps.
            if (code + count[l] > (1u << l)) return false;
        }
        sorted_.assign(lengths.size(), 0);
        std::array<uint16_t, format::MAX_CODE_LEN + 2> next = offset;
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s]) sorted_[next[lengths[s]]++] = uint16_t(s);
        quick_.fill(Quick{0, 0});
        for (unsigned l = 1; l <= QUICK_BITS; ++l)
            for (uint32_t i = 0; i < count_[l]; ++i) {
                // A short code owns every slot that starts with its bits. The two-bit code 10
                // fills slots 512 to 767 of the 1024.
                uint32_t c = first_[l] + i;
                uint32_t lo = c << (QUICK_BITS - l), hi = (c + 1) << (QUICK_BITS - l);
                for (uint32_t q = lo; q < hi; ++q) quick_[q] = Quick{sorted_[offset_[l] + i], uint8_t(l)};
            }
        return true;
    }
    // A symbol, or -1 for a code the table does not hold.
    int decode(BitReader& br) const {
        uint32_t v = br.peek32() >> (32 - format::MAX_CODE_LEN);
        const Quick& q = quick_[v >> (format::MAX_CODE_LEN - QUICK_BITS)];
        // A length of 0 means that no short code begins with these bits, so either a longer code
        // does or none.
        if (q.len) {
            br.pos += q.len;
            return q.symbol;
        }
        for (unsigned l = QUICK_BITS + 1; l <= format::MAX_CODE_LEN; ++l) {
            uint32_t c = v >> (format::MAX_CODE_LEN - l);
            // The subtraction is unsigned: a value below the first code wraps to a huge number and
            // fails, so one comparison tests both ends of the range.
            if (c - first_[l] < count_[l]) {
                br.pos += l;
                return sorted_[offset_[l] + (c - first_[l])];
            }
        }
        return -1;
    }

private:
    struct Quick {
        uint16_t symbol;
        uint8_t len;
    };
    size_t size_ = 0;
    std::array<uint32_t, format::MAX_CODE_LEN + 1> first_{};
    std::array<uint32_t, format::MAX_CODE_LEN + 1> count_{};
    std::array<uint32_t, format::MAX_CODE_LEN + 1> offset_{};
    std::vector<uint16_t> sorted_;
    std::array<Quick, 1u << QUICK_BITS> quick_{};
};

// The values are the three-bit codes of the stream. add_filter casts before it checks, and refuses
// values above 3.
enum class FilterType : uint8_t { Delta = 0, E8 = 1, E8E9 = 2, Arm = 3 };

struct Filter {
    uint64_t start = 0;   // stream position
    uint32_t length = 0;
    FilterType type = FilterType::Delta;
    uint32_t channels = 0;
    uint64_t record_offset = 0;  // start relative to the record, for the address filters
    std::vector<uint8_t> data;   // the bytes gathered so far
};


// Undoes the filter in place (DELTA needs a second buffer: its input is channel-major).
void apply_filter(Filter& f, std::vector<uint8_t>& scratch) {
    // Works on the bytes gathered, not on f.length, because a filter cut off by the end of the
    // record holds fewer.
    auto& d = f.data;
    size_t n = d.size();
    switch (f.type) {
        case FilterType::Delta: {
            scratch.resize(n);
            size_t src = 0;
            for (uint32_t c = 0; c < f.channels; ++c) {
                uint8_t prev = 0;
                for (size_t i = c; i < n; i += f.channels) {
                    // Each stored byte is subtracted from the one before it in its channel. With
                    // two channels the input 1, 2, 3, 4 gives 255, 253 for the first and 253, 249
                    // for the second, written interleaved as 255, 253, 253, 249.
                    prev = uint8_t(prev - d[src++]);
                    scratch[i] = prev;
                }
            }
            d.swap(scratch);
            break;
        }
        case FilterType::E8:
        case FilterType::E8E9: {
            // Relative call targets were made absolute by the encoder (for a 16 MiB address space);
            // turn them back.
            constexpr uint32_t SPACE = 0x1000000;
            // For plain E8 the second opcode equals the first, so the test below matches just that
            // one.
            uint8_t second = f.type == FilterType::E8E9 ? 0xE9 : 0xE8;
            for (size_t i = 0; i + 4 < n;) {
                uint8_t b = d[i++];
                if (b != 0xE8 && b != second) continue;
                // i already stands past the opcode, so this is the record position of the address
                // field itself.
                uint32_t offset = uint32_t((f.record_offset + i) % SPACE);
                uint32_t addr = codecs::le32(&d[i]);
                // Only values the encoder could have produced are changed. At offset 100 the
                // address 0x1000 becomes 0x1000 - 100 = 0xF9C, and -50 becomes 0x1000000 - 50,
                // since -50 + 100 is not negative. Others stay as they are.
                if (addr & 0x80000000u) {
                    if (((addr + offset) & 0x80000000u) == 0) codecs::set_le32(&d[i], addr + SPACE);
                } else if (((addr - SPACE) & 0x80000000u) != 0) {
                    codecs::set_le32(&d[i], addr - offset);
                }
                // The address bytes are stepped over, so an E8 among them is not taken for an
                // opcode.
                i += 4;
            }
            break;
        }
        case FilterType::Arm: {
            for (size_t i = 0; i + 3 < n; i += 4) {
                // 0xEB in the top byte is an unconditional ARM BL, whose low 24 bits count in
                // words. That is why the position is divided by 4: a stored 0x100 at record
                // position 64 becomes 0x100 - 16 = 0xF0.
                if (d[i + 3] != 0xEB) continue;
                uint32_t target = uint32_t(d[i]) | uint32_t(d[i + 1]) << 8 | uint32_t(d[i + 2]) << 16;
                target -= uint32_t((f.record_offset + i) / 4);
                d[i] = uint8_t(target);
                d[i + 1] = uint8_t(target >> 8);
                d[i + 2] = uint8_t(target >> 16);
            }
            break;
        }
    }
}

}  // namespace

std::optional<uint64_t> dictionary_size(uint64_t info) {
    // Version 0 has a power of two from 128 KiB to 4 GiB. Other versions add 32nds of the base: n
    // = 1 with fraction 16 gives 262,144 + 8,192 * 16 = 393,216 bytes.
    uint64_t version = info & 0x3F;
    if (version == 0) {
        uint64_t n = (info >> 10) & 0x0F;
        return uint64_t(0x20000) << n;
    }
    uint64_t n = (info >> 10) & 0x1F;
    uint64_t fraction = (info >> 15) & 0x1F;
    if (n > 23) return std::nullopt;  // beyond 1 TiB: no encoder writes it
    uint64_t base = uint64_t(0x20000) << n;
    return base + base / 32 * fraction;
}

// What one record leaves for the next in a solid run, together with the working data of the
// current one. stream_start <= flushed <= pos holds throughout, and pos - flushed must stay within
// the window, or bytes would be overwritten before they were written out.
struct Unpacker::State {
    std::vector<uint8_t> window;
    uint64_t mask = 0;
    uint64_t pos = 0;        // bytes decoded in the stream
    uint64_t flushed = 0;    // bytes handed to the output or to a filter
    uint64_t stream_start = 0;  // where the solid run began (references before it are invalid)
    uint64_t record_start = 0;

    Huffman main, dist, low, rep;
    bool tables_ready = false;
    bool extended = false;
    std::array<uint8_t, format::NC + format::DC7 + format::LDC + format::RC> lengths{};
    std::array<uint64_t, 4> history{};
    uint64_t last_length = 0;
    std::deque<Filter> filters;
    std::vector<uint8_t> scratch;
    bool usable = false;  // the solid state is intact

    std::vector<uint8_t> block;
    codecs::io::Writer* out = nullptr;
    std::optional<uint64_t> limit;  // stream position the record must not pass

    Result<void> setup_window(const UnpackParams& p, bool keep);
    Result<void> read_tables(BitReader& br);
    Result<void> decode_block(BitReader& br);
    Result<void> add_filter(BitReader& br);
    Result<void> copy_match(uint64_t length, uint64_t distance);
    Result<void> flush(bool record_end);
    Result<void> emit(uint64_t from, uint64_t to);
};

Unpacker::Unpacker() : s_(std::make_unique<State>()) {}
Unpacker::~Unpacker() = default;

Result<void> Unpacker::State::setup_window(const UnpackParams& p, bool keep) {
    uint64_t want = std::min(p.dictionary, std::max<uint64_t>(p.window_cap, 1));
    // The floor also keeps the window larger than MAX_SYMBOL_MATCH, which decode_block subtracts
    // from its size.
    want = std::max<uint64_t>(want, 0x40000);
    if (want > (uint64_t(1) << 40)) return fail(Error::limit_exceeded("dictionary"));
    // Positions are turned into indexes with a mask, so the size must be a power of two: 393,216
    // becomes 524,288. The memory limit is compared with the rounded size.
    uint64_t size = std::bit_ceil(want);
    if (size > p.memory_limit) return fail(Error::limit_exceeded("dictionary"));
    if (!keep) {
        // A window that is large enough is used again. Otherwise the old one is freed first, so
        // the two are never held at the same time.
        if (window.size() < size) {
            window.clear();
            window.shrink_to_fit();
            window.resize(size_t(size));
        }
        pos = flushed = stream_start = 0;
        history.fill(0);
        last_length = 0;
        tables_ready = false;
        filters.clear();
    } else if (window.size() < size) {
        // A later record of the run declares a larger dictionary: move the kept bytes into a larger
        // window at their new places.
        std::vector<uint8_t> larger(static_cast<size_t>(size));
        uint64_t keep_bytes = std::min<uint64_t>(pos - stream_start, window.size());
        // A byte's place depends on the window size. Going from 0x40000 to 0x80000, the byte at
        // stream position 0x4FFFF moves from index 0xFFFF to 0x4FFFF.
        for (uint64_t i = pos - keep_bytes; i < pos; ++i) larger[size_t(i & (size - 1))] = window[size_t(i & mask)];
        window.swap(larger);
    }
    // Taken from the real window, which may be larger than this record asked for.
    mask = window.size() - 1;
    extended = p.extended;
    return {};
}

Result<void> Unpacker::State::read_tables(BitReader& br) {
    // First come the code lengths of the code that packs the real tables, four bits each. The
    // value 15 is an escape: followed by 0 it stands for length 15, otherwise for a run of zeros,
    // so 15 and then 3 give five zero lengths.
    std::array<uint8_t, format::BC> bl{};
    for (size_t i = 0; i < format::BC;) {
        uint8_t len = uint8_t(br.bits(4));
        if (len == 15) {
            uint32_t zeros = br.bits(4);
            if (zeros == 0) {
                bl[i++] = 15;
            } else {
                for (uint32_t z = 0; z < zeros + 2 && i < format::BC; ++z) bl[i++] = 0;
            }
        } else {
            bl[i++] = len;
        }
    }
    Huffman bl_code;
    if (!bl_code.build(bl)) return fail(damaged("bit-length table"));
    size_t dc = extended ? format::DC7 : format::DC5;
    size_t total = format::NC + dc + format::LDC + format::RC;
    for (size_t i = 0; i < total;) {
        // Tested before each symbol, so that damaged data cannot lead the reader beyond the
        // padding.
        if (br.overrun()) return fail(damaged("tables past the block"));
        int sym = bl_code.decode(br);
        if (sym < 0) return fail(damaged("bit-length code"));
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
        } else if (sym < 18) {
            // Symbols 16 and 17 repeat the previous length, 3 to 10 or 11 to 138 times, so they
            // cannot come first. The four tables are coded as one list, and a run may cross from
            // one into the next.
            if (i == 0) return fail(damaged("table repeats nothing"));
            uint32_t n = sym == 16 ? 3 + br.bits(3) : 11 + br.bits(7);
            uint8_t prev = lengths[i - 1];
            for (uint32_t k = 0; k < n && i < total; ++k) lengths[i++] = prev;
        } else {
            uint32_t n = sym == 18 ? 3 + br.bits(3) : 11 + br.bits(7);
            for (uint32_t k = 0; k < n && i < total; ++k) lengths[i++] = 0;
        }
    }
    if (br.overrun()) return fail(damaged("tables past the block"));
    std::span<const uint8_t> l(lengths.data(), total);
    if (!main.build(l.subspan(0, format::NC)) || !dist.build(l.subspan(format::NC, dc)) ||
        !low.build(l.subspan(format::NC + dc, format::LDC)) ||
        !rep.build(l.subspan(format::NC + dc + format::LDC, format::RC)))
        return fail(damaged("Huffman table"));
    // The tables stay in force for later blocks that bring none, also in the next record of a
    // solid run.
    tables_ready = true;
    return {};
}

Result<void> Unpacker::State::emit(uint64_t from, uint64_t to) {
    while (from < to) {
        // A range that crosses the end of the window goes out in two pieces. In a window of
        // 0x40000, positions 0x3FFF0 to 0x40010 are 16 bytes at the end and 16 at the start.
        size_t at = size_t(from & mask);
        size_t n = size_t(std::min<uint64_t>(to - from, window.size() - at));
        auto w = out->write(std::span<const uint8_t>(window.data() + at, n));
        if (!w) return fail(Error::io(w.error()));
        from += n;
    }
    return {};
}

Result<void> Unpacker::State::flush(bool record_end) {
    // Goes forward in stream order, switching between plain stretches and filtered ones. With 1000
    // bytes decoded and a filter over 200 to 500, it writes 0 to 200, gathers and filters the next
    // 300, then writes the rest. If pos were 400, the filter would keep its 200 bytes and wait in
    // the queue for the next flush.
    while (flushed < pos) {
        if (!filters.empty() && filters.front().start <= flushed) {
            Filter& f = filters.front();
            uint64_t end = f.start + f.length;
            uint64_t upto = std::min(pos, end);
            // The bytes are copied out because later matches refer to the unfiltered ones, so the
            // window must not be changed.
            for (uint64_t i = flushed; i < upto;) {
                size_t at = size_t(i & mask);
                size_t n = size_t(std::min<uint64_t>(upto - i, window.size() - at));
                f.data.insert(f.data.end(), window.begin() + ptrdiff_t(at), window.begin() + ptrdiff_t(at + n));
                i += n;
            }
            flushed = upto;
            if (flushed == end) {
                apply_filter(f, scratch);
                auto w = out->write(f.data);
                if (!w) return fail(Error::io(w.error()));
                filters.pop_front();
            }
        } else {
            uint64_t stop = pos;
            if (!filters.empty()) stop = std::min(stop, filters.front().start);
            if (auto r = emit(flushed, stop); !r) return r;
            flushed = stop;
        }
    }
    if (record_end) {
        // A filter reaching past the record's data applies to what there is.
        while (!filters.empty() && filters.front().start < pos) {
            Filter& f = filters.front();
            apply_filter(f, scratch);
            auto w = out->write(f.data);
            if (!w) return fail(Error::io(w.error()));
            filters.pop_front();
        }
        // What is left starts at or after the end of the data and must not reach into the next
        // record.
        filters.clear();
    }
    return {};
}

Result<void> Unpacker::State::add_filter(BitReader& br) {
    // Two bits give the byte count less one, then the bytes follow, lowest first: 01, 0x34, 0x12
    // is 0x1234.
    auto read_number = [&]() -> uint32_t {
        uint32_t bytes = br.bits(2) + 1;
        uint32_t v = 0;
        for (uint32_t i = 0; i < bytes; ++i) v |= br.bits(8) << (8 * i);
        return v;
    };
    uint64_t start = pos + read_number();
    uint32_t length = read_number();
    auto type = FilterType(br.bits(3));
    Filter f;
    f.start = start;
    f.length = length;
    f.type = type;
    if (type == FilterType::Delta) f.channels = br.bits(5) + 1;
    else if (uint8_t(type) > 3) return fail(Error::unsupported("RAR 5 filter type"));
    if (length > MAX_FILTER_LENGTH) return fail(damaged("filter too long"));
    if (filters.size() >= MAX_PENDING_FILTERS) return fail(damaged("too many filters"));
    // flush looks only at the front of the queue, so filters must come in order and without
    // overlap. After one over 200 to 500, a start of 499 is refused and 500 is accepted.
    uint64_t prev_end = filters.empty() ? flushed : filters.back().start + filters.back().length;
    if (start < prev_end) return fail(damaged("overlapping filters"));
    if (length == 0) return {};
    // The address filters count from the start of the record, while start counts from the start of
    // the solid run.
    f.record_offset = start - record_start;
    f.data.reserve(length);
    filters.push_back(std::move(f));
    return {};
}

Result<void> Unpacker::State::copy_match(uint64_t length, uint64_t distance) {
    // A match may reach back neither before the solid run nor further than the window holds.
    if (distance > pos - stream_start || distance > window.size()) return fail(damaged("distance beyond the data"));
    // pos never passes the limit, so the subtraction cannot wrap.
    if (limit && length > *limit - pos) return fail(damaged("data longer than declared"));
    uint64_t src = pos - distance;
    size_t s = size_t(src & mask), d = size_t(pos & mask);
    size_t size = window.size();
    // The block copy is right only when source and target do not overlap and neither wraps. A
    // match longer than its distance repeats its own output: distance 1 and length 5 write the
    // last byte five times, which needs the byte loop in forward order.
    if (distance >= length && s + length <= size && d + length <= size) {
        std::memmove(window.data() + d, window.data() + s, size_t(length));
    } else {
        uint8_t* w = window.data();
        for (uint64_t i = 0; i < length; ++i) w[(d + i) & mask] = w[(s + i) & mask];
    }
    pos += length;
    return {};
}

Result<void> Unpacker::State::decode_block(BitReader& br) {
    // One symbol adds at most MAX_SYMBOL_MATCH bytes. Flushing once this margin is reached,
    // 0x3EEFC bytes in a window of 0x40000, keeps a match from overwriting bytes not yet written
    // out.
    uint64_t margin = window.size() - MAX_SYMBOL_MATCH;
    while (br.pos < br.end) {
        if (pos - flushed >= margin)
            if (auto r = flush(false); !r) return r;
        // Below 256 the symbol is a literal, 256 announces a filter, 257 repeats the last match,
        // 258 to 261 pick an earlier distance, and from 262 on it starts a match with a new
        // distance.
        int sym = main.decode(br);
        if (sym < 0) return fail(damaged("literal/length code"));
        if (sym < 256) {
            if (limit && pos >= *limit) return fail(damaged("data longer than declared"));
            window[size_t(pos & mask)] = uint8_t(sym);
            ++pos;
        } else if (sym == 256) {
            if (auto r = add_filter(br); !r) return r;
        } else if (sym == 257) {
            // Reuses length and distance as they are and leaves the history alone. Before the
            // first match there is nothing to repeat, and the symbol does nothing.
            if (last_length != 0)
                if (auto r = copy_match(last_length, history[0]); !r) return r;
        } else if (sym < 262) {
            size_t idx = size_t(sym - 258);
            uint64_t distance = history[idx];
            // The chosen distance moves to the front: with 10, 20, 30, 40 symbol 260 picks 30 and
            // leaves 30, 10, 20, 40.
            for (size_t i = idx; i > 0; --i) history[i] = history[i - 1];
            history[0] = distance;
            int slot = rep.decode(br);
            if (slot < 0) return fail(damaged("length code"));
            uint64_t length;
            if (slot < 8) {
                length = 2 + uint64_t(slot);
            } else {
                // From slot 8 on, four slots share each count of extra bits. Slot 13 has two of
                // them and a base of 2 + (5 << 2) = 22, so it covers 22 to 25.
                unsigned lbits = unsigned(slot) / 4 - 1;
                length = 2 + ((4u | (unsigned(slot) & 3)) << lbits) + br.bits(lbits);
            }
            last_length = length;
            if (auto r = copy_match(length, distance); !r) return r;
        } else {
            unsigned slot = unsigned(sym - 262);
            uint64_t length;
            // The length slots work as for repeated distances, but they come from the main table
            // itself.
            if (slot < 8) {
                length = 2 + slot;
            } else {
                unsigned lbits = slot / 4 - 1;
                length = 2 + ((4u | (slot & 3)) << lbits) + br.bits(lbits);
            }
            int dslot = dist.decode(br);
            if (dslot < 0) return fail(damaged("distance code"));
            uint64_t distance;
            if (dslot < 4) {
                distance = 1 + uint64_t(dslot);
            } else {
                // Two slots share each count of extra bits. Slot 9 has three and a base of 1 + (3
                // << 3) = 25, so it covers 25 to 32.
                unsigned dbits = unsigned(dslot) / 2 - 1;
                distance = 1 + (uint64_t(2 | (dslot & 1)) << dbits);
                // From four extra bits on, the lowest four have a Huffman table of their own and
                // the ones above are plain bits, which come first. Slot 12 has one plain bit and
                // covers 65 to 96.
                if (dbits >= 4) {
                    distance += br.bits64(dbits - 4) << 4;
                    int lo = low.decode(br);
                    if (lo < 0) return fail(damaged("distance code"));
                    distance += uint64_t(lo);
                } else {
                    distance += br.bits(dbits);
                }
            }
            // The stored length is shorter by this bonus for far matches; at distance 0x3000 it
            // adds 2. It must be applied before last_length is set, so that symbol 257 repeats the
            // full length. Matches with a distance from the history get no bonus.
            if (distance > 0x100) ++length;
            if (distance > 0x2000) ++length;
            if (distance > 0x40000) ++length;
            history[3] = history[2];
            history[2] = history[1];
            history[1] = history[0];
            history[0] = distance;
            last_length = length;
            if (auto r = copy_match(length, distance); !r) return r;
        }
    }
    // The loop ends once the position reaches the end, so a good block stops exactly there.
    // Anything further means that the last symbol used padding bits.
    if (br.overrun()) return fail(damaged("code past the block"));
    return {};
}

Result<void> Unpacker::unpack(const UnpackParams& p, PackedInput& in, codecs::io::Writer& out) {
    State& s = *s_;
    bool keep = p.solid && s.usable;
    // Set again only when the whole record has succeeded. After a failure the next record
    // therefore starts with fresh state, even if it is marked solid.
    s.usable = false;
    if (auto r = s.setup_window(p, keep); !r) return r;
    s.record_start = s.pos;
    s.out = &out;
    // The limit is a stream position: 100 bytes declared at position 5000 give 5100. It stays
    // unset when the size is unknown or the sum would not fit.
    if (p.unpacked_size && *p.unpacked_size <= UINT64_MAX - s.pos) s.limit = s.pos + *p.unpacked_size;
    else s.limit.reset();

    auto read_exact = [&](std::span<uint8_t> buf) -> Result<void> {
        while (!buf.empty()) {
            auto n = in.read(buf);
            if (!n) return fail(n.error());
            // A read may give fewer bytes than asked for, but none at all is taken as the end of
            // the input.
            if (*n == 0) return fail(damaged("truncated"));
            buf = buf.subspan(*n);
        }
        return {};
    };

    for (;;) {
        uint8_t head[2];
        if (auto r = read_exact(head); !r) return r;
        uint8_t flags = head[0];
        unsigned size_bytes = ((flags >> 3) & 3) + 1;
        if (size_bytes == 4) return fail(damaged("block header"));
        uint8_t sb[3] = {0, 0, 0};
        if (auto r = read_exact(std::span(sb, size_bytes)); !r) return r;
        uint32_t block_size = uint32_t(sb[0]) | uint32_t(sb[1]) << 8 | uint32_t(sb[2]) << 16;
        // Unused size bytes are zero and do not change the result. Flags 0xC7 with the single size
        // byte 0x10 need the check byte 0x5A ^ 0xC7 ^ 0x10 = 0x8D.
        uint8_t check = uint8_t(0x5A ^ flags ^ sb[0] ^ sb[1] ^ sb[2]);
        if (check != head[1]) return fail(damaged("block header checksum"));
        s.block.resize(block_size + PAD);
        if (auto r = read_exact(std::span(s.block.data(), block_size)); !r) return r;
        // The buffer is reused, so bytes of a longer earlier block may still lie where the padding
        // belongs.
        std::fill(s.block.begin() + block_size, s.block.end(), 0);
        BitReader br{s.block.data(), 0, 0};
        if (block_size == 0) {
            br.end = 0;
        } else {
            // The low three flag bits give the used bits of the last byte, less one. Ten bytes
            // with the value 2 make 9 * 8 + 3 = 75 bits.
            br.end = uint64_t(block_size - 1) * 8 + (flags & 7) + 1;
        }
        if (flags & 0x80) {
            if (auto r = s.read_tables(br); !r) return r;
        } else if (!s.tables_ready) {
            return fail(damaged("block without tables"));
        }
        if (auto r = s.decode_block(br); !r) return r;
        // This flag marks the last block of the record.
        if (flags & 0x40) break;
    }
    if (auto r = s.flush(true); !r) return r;
    // Too much data is caught while decoding, so here it can only be too little. By then the
    // output has already been written.
    if (s.limit && s.pos != *s.limit) return fail(damaged("data shorter than declared"));
    s.usable = true;
    return {};
}

}  // namespace containers::rar
