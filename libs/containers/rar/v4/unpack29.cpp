// RAR 2.9 decompression: LZ blocks with Huffman tables, PPMd blocks, and filters applied to
// regions of the output before it is written.
#include <algorithm>
#include <cstring>

#include "containers/rar/v4/filters.hpp"
#include "containers/rar/v4/ppm.hpp"
#include "containers/rar/v4/tables.hpp"
#include "containers/rar/v4/unpacker.hpp"

namespace containers::rar::v4 {
namespace {

// Decodes one file of the RAR 2.9 format into the sliding window, running filters over marked
// regions as the window is written out. unpack29 loops over symbols from either the Huffman
// decoder or the PPMd model, and block headers read by read_tables29 switch between the two.
// Filter descriptions found in the stream go through add_vm_code29 onto stack_, and write_buffer29
// later applies them once their regions are complete. Window, tables, filter programs and the PPMd
// model are members that a solid file inherits, so reset29 and reset_window must run before a file
// that stands alone.
constexpr unsigned kNc = 299, kDc = 60, kLdc = 17, kRc = 28, kBc = 20;
constexpr unsigned kTableSize = kNc + kDc + kLdc + kRc;
constexpr unsigned kMaxFilters = 1024;     // distinct filter programs in one stream
constexpr unsigned kMaxPending = 8192;     // filters waiting for their block
constexpr unsigned kLowDistRepeat = 16;

// Bits of a filter's parameter block, which lives in memory apart from the packed input.
class CodeBits {
public:
    // The four zero bytes of padding let peek16 look past the last real byte and see zeros.
    CodeBits(const uint8_t* data, size_t size) : data_(data, data + size) { data_.resize(size + 4, 0); }
    uint32_t peek16() const {
        if (pos_ + 3 > data_.size()) return 0;
        uint32_t v = (uint32_t(data_[pos_]) << 16) | (uint32_t(data_[pos_ + 1]) << 8) | data_[pos_ + 2];
        // Three bytes are gathered because 16 bits starting at bit offset 1 to 7 span three of
        // them.
        return (v >> (8 - bit_)) & 0xffff;
    }
    void skip(unsigned bits) {
        bits += bit_;
        pos_ += bits >> 3;
        bit_ = bits & 7;
    }
    // Reads past the end yield zeros and don't fail by themselves, so callers check this once
    // after parsing. The padding is taken off to get the real size.
    bool overrun() const { return pos_ > data_.size() - 4; }
    // The variable-length numbers of filter parameters.
    uint32_t number() {
        // The top two bits choose the form: 4, 8, 16 or 32 bits of value. For example 0x1400
        // starts with 00 and then 0101, which gives 5 and uses 6 bits.
        uint32_t v = peek16();
        switch (v & 0xc000) {
            case 0:
                skip(6);
                return (v >> 10) & 0xf;
            case 0x4000:
                // An 8-bit value below 16 would fit the shorter form, so a zero upper nibble marks
                // something else: the next 8 bits become the low byte of 0xffffff00, a small
                // negative number in 32-bit arithmetic.
                if ((v & 0x3c00) == 0) {
                    skip(14);
                    return 0xffffff00 | ((v >> 2) & 0xff);
                }
                skip(10);
                return (v >> 6) & 0xff;
            case 0x8000:
                skip(2);
                v = peek16();
                skip(16);
                return v;
            default:
                skip(2);
                v = peek16() << 16;
                skip(16);
                v |= peek16();
                skip(16);
                return v;
        }
    }

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;
    unsigned bit_ = 0;
};

}  // namespace

// programs_ and old_filter_lengths_ are indexed by the same filter number and must be cleared
// together. Clearing tables_read_ makes unpack29 read a block header before any symbol.
void Unpacker::reset29() {
    old_table29_.fill(0);
    tables_read_ = false;
    ppm_block_ = false;
    ppm_esc_char_ = 2;
    prev_low_dist_ = low_dist_rep_ = 0;
    programs_.clear();
    old_filter_lengths_.clear();
    stack_.clear();
    last_filter_ = 0;
}

void Unpacker::insert_old_dist(uint32_t distance) {
    old_dist_[3] = old_dist_[2];
    old_dist_[2] = old_dist_[1];
    old_dist_[1] = old_dist_[0];
    old_dist_[0] = distance;
}

// Block headers start on a byte boundary, hence the align before the flags are looked at.
bool Unpacker::read_tables29() {
    if (!in_.refill()) return false;
    in_.align();
    uint32_t bits = in_.peek16();
    if (bits & 0x8000) {
        // The flag bits were only peeked at, so the model's init still finds the whole header in
        // the input.
        ppm_block_ = true;
        return init_ppm29();
    }
    ppm_block_ = false;
    prev_low_dist_ = 0;
    low_dist_rep_ = 0;
    if (!(bits & 0x4000)) old_table29_.fill(0);
    in_.skip(2);

    uint8_t bit_lengths[kBc];
    for (unsigned i = 0; i < kBc; ++i) {
        unsigned length = in_.take(4);
        if (length == 15) {
            // A length of 15 is an escape. A following 0 means a real 15, while any other value n
            // means n + 2 zero lengths, so 1 gives three zeros.
            unsigned zeros = in_.take(4);
            if (zeros == 0) {
                bit_lengths[i] = 15;
            } else {
                zeros += 2;
                while (zeros-- > 0 && i < kBc) bit_lengths[i++] = 0;
                // The outer loop increments i as well, so one step is taken back.
                --i;
            }
        } else {
            bit_lengths[i] = static_cast<uint8_t>(length);
        }
    }
    bd_.build(bit_lengths);

    uint8_t table[kTableSize];
    for (unsigned i = 0; i < kTableSize;) {
        if (!in_.refill()) return false;
        unsigned number = bd_.decode(in_);
        if (number < 16) {
            table[i] = static_cast<uint8_t>((number + old_table29_[i]) & 0xf);
            ++i;
        } else if (number < 18) {
            // Codes 16 and 17 repeat the previous length 3 to 10 or 11 to 138 times; 18 and 19
            // write zeros in the same two ranges.
            unsigned n = number == 16 ? in_.take(3) + 3 : in_.take(7) + 11;
            if (i == 0) return false;
            while (n-- > 0 && i < kTableSize) {
                table[i] = table[i - 1];
                ++i;
            }
        } else {
            unsigned n = number == 18 ? in_.take(3) + 3 : in_.take(7) + 11;
            while (n-- > 0 && i < kTableSize) table[i++] = 0;
        }
    }
    if (!in_.refill()) return false;
    // Set only after every length has been read, so that a failed read doesn't mark tables as
    // ready.
    tables_read_ = true;
    ld_.build(std::span<const uint8_t>(table, kNc));
    dd_.build(std::span<const uint8_t>(table + kNc, kDc));
    ldd_.build(std::span<const uint8_t>(table + kNc + kDc, kLdc));
    rd_.build(std::span<const uint8_t>(table + kNc + kDc + kLdc, kRc));
    std::copy(table, table + kTableSize, old_table29_.begin());
    return true;
}

bool Unpacker::init_ppm29() {
    if (!ppm_) ppm_ = std::make_unique<PpmModel>();
    auto r = ppm_->init(in_, ppm_esc_char_, memory_limit_);
    if (r != PpmModel::Init::Ok) {
        // The damaged lambda in unpack29 picks its status from the start of this text, so the
        // wording must match the prefix tested there.
        if (r == PpmModel::Init::TooLarge) failure_ = "PPMd model needs too much memory";
        else failure_ = "invalid PPMd block header";
        return false;
    }
    // A PPMd block does not count as read tables: every file of a solid run that continues in PPMd
    // starts with its own block header (the model may be kept, the range coder starts afresh).
    return true;
}

int Unpacker::ppm_char29() { return ppm_->decode_char(); }

// A first bit of 1 means new tables within the same file. Otherwise the file ends, and the second
// bit tells whether the next solid file begins with new tables; that is kept in tables_read_ and
// the tables are left unread here.
Unpacker::BlockEnd Unpacker::read_end_of_block29() {
    uint32_t bits = in_.peek16();
    bool new_table, new_file = false;
    if (bits & 0x8000) {
        new_table = true;
        in_.skip(1);
    } else {
        new_file = true;
        new_table = (bits & 0x4000) != 0;
        in_.skip(2);
    }
    tables_read_ = !new_table;
    if (new_file) return BlockEnd::EndOfFile;
    return read_tables29() ? BlockEnd::Continue : BlockEnd::Failed;
}

bool Unpacker::read_vm_code29() {
    unsigned first = in_.take(8);
    // Low bits 0 to 5 give lengths 1 to 6 directly. A 6 adds 7 to the next byte, so a byte of 10
    // means 17, and a 7 takes a 16-bit length.
    size_t length = (first & 7) + 1;
    if (length == 7) length = in_.take(8) + 7;
    else if (length == 8) length = in_.take(16);
    std::vector<uint8_t> code(length);
    for (size_t i = 0; i < length; ++i) {
        if (!in_.refill()) return false;
        code[i] = static_cast<uint8_t>(in_.take(8));
    }
    return add_vm_code29(first, code.data(), length);
}

// Same layout as read_vm_code29, but every byte comes from the PPMd model, whose negative result
// signals failure.
bool Unpacker::read_vm_code_ppm29() {
    int first = ppm_char29();
    if (first < 0) return false;
    size_t length = (first & 7) + 1;
    if (length == 7) {
        int b = ppm_char29();
        if (b < 0) return false;
        length = static_cast<size_t>(b) + 7;
    } else if (length == 8) {
        int b1 = ppm_char29();
        int b2 = ppm_char29();
        if (b1 < 0 || b2 < 0) return false;
        length = static_cast<size_t>(b1) * 256 + static_cast<size_t>(b2);
    }
    std::vector<uint8_t> code(length);
    for (size_t i = 0; i < length; ++i) {
        int b = ppm_char29();
        if (b < 0) return false;
        code[i] = static_cast<uint8_t>(b);
    }
    return add_vm_code29(static_cast<unsigned>(first), code.data(), length);
}

// The flags in first say which fields are present: 0x80 a filter number, 0x40 an extra 258 on the
// start, 0x20 a block length, 0x10 initial registers. Fields must be read in the order used here,
// since nothing in the data marks where one begins.
bool Unpacker::add_vm_code29(unsigned first, const uint8_t* code, size_t length) {
    CodeBits bits(code, length);
    unsigned pos;
    if (first & 0x80) {
        // Numbers are stored plus one. A 0 drops all known programs, and the description then
        // defines program 0 anew.
        pos = bits.number();
        if (pos == 0) {
            programs_.clear();
            old_filter_lengths_.clear();
        } else {
            pos--;
        }
    } else {
        pos = last_filter_;
    }
    if (pos > programs_.size() || pos > old_filter_lengths_.size()) {
        failure_ = "invalid filter reference";
        return false;
    }
    last_filter_ = pos;
    // A number equal to the program count introduces the next program, whose code must follow in
    // this same block; a smaller one reuses a known program.
    bool is_new = pos == programs_.size();
    if (is_new) {
        if (pos >= kMaxFilters) {
            failure_ = "too many filters";
            return false;
        }
        old_filter_lengths_.push_back(0);
    } else {
        programs_[pos]->exec_count++;
    }

    // Drop the slots of filters already run, then add the new one.
    std::erase_if(stack_, [](const std::unique_ptr<PendingFilter>& f) { return !f; });
    if (stack_.size() >= kMaxPending) {
        failure_ = "too many pending filters";
        return false;
    }
    auto f = std::make_unique<PendingFilter>();

    uint32_t block_start = bits.number();
    if (first & 0x40) block_start += 258;
    f->block_start = (block_start + unp_ptr_) & mask_;
    f->block_length = (first & 0x20) ? bits.number() : old_filter_lengths_[pos];
    // The start is relative to unp_ptr_. If it lies at or beyond the room left before the
    // unwritten bytes, the region belongs to the next pass over the window: with wr_ptr_ at 100
    // and unp_ptr_ at 90, a start of 20 is past those 10 bytes.
    f->next_window = wr_ptr_ != unp_ptr_ && ((wr_ptr_ - unp_ptr_) & mask_) <= block_start;
    old_filter_lengths_[pos] = f->block_length;

    f->regs[3] = kVmGlobalAddress;
    f->regs[4] = f->block_length;
    // A new program isn't in programs_ yet, so its count can't be looked up there.
    f->regs[5] = is_new ? 0 : programs_[pos]->exec_count;
    if (first & 0x10) {
        // Seven bits select registers, the lowest standing for register 0. Values given here
        // replace the defaults set above.
        unsigned mask = bits.peek16() >> 9;
        bits.skip(7);
        for (unsigned r = 0; r < 7; ++r)
            if (mask & (1u << r)) f->regs[r] = bits.number();
    }
    if (is_new) {
        uint32_t code_size = bits.number();
        // The code is stored byte for byte inside the parameter block, so a size larger than the
        // block can't be right; the check comes before the allocation.
        if (code_size == 0 || code_size >= 0x10000 || code_size > length) {
            failure_ = "invalid filter code";
            return false;
        }
        std::vector<uint8_t> program(code_size);
        for (auto& b : program) {
            b = static_cast<uint8_t>(bits.peek16() >> 8);
            bits.skip(8);
        }
        // The bytes are matched against known filters and not interpreted. The word "unsupported"
        // at the start of the message below selects the Unsupported status.
        auto kind = recognise_filter(program);
        if (!kind) {
            failure_ = "unsupported filter program";
            return false;
        }
        programs_.push_back(std::make_unique<FilterProgram>(FilterProgram{*kind, 0}));
    }
    // The kind is copied into the pending filter, so clearing programs_ later doesn't affect
    // filters still waiting.
    f->kind = programs_[pos]->kind;
    // Global data for the program: the standard filters take none, but it is part of the block.
    if (bits.overrun()) {
        failure_ = "truncated filter parameters";
        return false;
    }
    stack_.push_back(std::move(f));
    return true;
}

// The end is exclusive. Equal positions write nothing, so they can't stand for a full window.
void Unpacker::write_area29(uint32_t start, uint32_t end, UnpackOutput& out) {
    if (end < start) {
        out.write(window_.data() + start, window_size_ - start);
        out.write(window_.data(), end);
    } else {
        out.write(window_.data() + start, end - start);
    }
}

// Walks the pending filters in order, with border marking the first byte not yet written. Plain
// bytes before a region go out unchanged, then the region goes through its filter. Finished slots
// are set to null, not erased, to keep the indexes steady; add_vm_code29 removes them later.
void Unpacker::write_buffer29(UnpackOutput& out) {
    uint32_t border = wr_ptr_;
    uint32_t write_size = (unp_ptr_ - border) & mask_;
    for (size_t i = 0; i < stack_.size(); ++i) {
        PendingFilter* flt = stack_[i].get();
        if (!flt) continue;
        // The flag holds the filter back for one pass, because its start position would otherwise
        // match older bytes in the window.
        if (flt->next_window) {
            flt->next_window = false;
            continue;
        }
        uint32_t start = flt->block_start, length = flt->block_length;
        // The region starts outside the pending bytes, so the filter stays on the stack for a
        // later call.
        if (((start - border) & mask_) >= write_size) continue;
        if (border != start) {
            write_area29(border, start, out);
            written29_ += (start - border) & mask_;
            border = start;
            write_size = (unp_ptr_ - border) & mask_;
        }
        // Plain bytes up to the region are out by now, so wr_ptr_ stops at its start. Later
        // filters lose their next_window mark here because this return cuts short the pass that
        // would have cleared it.
        if (length > write_size) {
            // The block is not complete yet: keep it for the next round.
            for (size_t j = i; j < stack_.size(); ++j)
                if (stack_[j] && stack_[j]->next_window) stack_[j]->next_window = false;
            wr_ptr_ = border;
            return;
        }
        uint32_t end = (start + length) & mask_;
        uint32_t copy = std::min(length, kVmMemorySize);
        // A region that crosses the window's end is joined from two pieces: with 10 bytes left
        // before the end and 30 to copy, 10 come from the end and 20 from the beginning.
        if (start + copy <= window_size_) {
            std::memcpy(vm_memory_.data(), window_.data() + start, copy);
        } else {
            uint32_t first = window_size_ - start;
            std::memcpy(vm_memory_.data(), window_.data() + start, first);
            std::memcpy(vm_memory_.data() + first, window_.data(), copy - first);
        }
        // written29_ already counts the plain bytes before the region, so it is the region's
        // position in the file. The result is an offset into vm_memory_, as a filter may leave its
        // output away from the input.
        auto offset = run_filter(*flt, vm_memory_.data(), static_cast<uint32_t>(written29_));
        const uint8_t* data = offset ? vm_memory_.data() + *offset : nullptr;
        uint32_t data_size = offset ? length : 0;
        stack_[i].reset();
        while (i + 1 < stack_.size()) {
            // A following filter joins the chain only if it has the same start and its length
            // equals the size of the current output.
            PendingFilter* next = stack_[i + 1].get();
            if (!next || next->block_start != start || next->block_length != data_size || next->next_window) break;
            // Chained filters work on the previous one's output.
            std::memmove(vm_memory_.data(), data, data_size);
            offset = run_filter(*next, vm_memory_.data(), static_cast<uint32_t>(written29_));
            data = offset ? vm_memory_.data() + *offset : nullptr;
            data_size = offset ? next->block_length : 0;
            ++i;
            stack_[i].reset();
        }
        if (data_size) out.write(data, data_size);
        written29_ += data_size;
        // The border moves by the region's length in the window, while written29_ grows by the
        // size of the filtered output.
        border = end;
        write_size = (unp_ptr_ - border) & mask_;
    }
    write_area29(border, unp_ptr_, out);
    written29_ += (unp_ptr_ - border) & mask_;
    wr_ptr_ = unp_ptr_;
}

UnpackResult Unpacker::unpack29(bool solid, UnpackOutput& out) {
    if (vm_memory_.empty()) vm_memory_.assign(kVmMemorySize + 4, 0);
    if (!solid) {
        reset_window();
        reset29();
    } else if (ppm_block_ && !ppm_) {
        solid = false;
    }
    written29_ = 0;
    if (!in_.refill()) return input_failure();
    if ((!solid || !tables_read_) && !read_tables29()) {
        if (!failure_.empty()) return fail(UnpackStatus::Corrupt, failure_);
        return input_failure();
    }

    // A recorded failure text takes priority over the state of the input, and its opening words
    // decide the status.
    auto damaged = [&]() -> UnpackResult {
        if (!failure_.empty()) {
            auto status = failure_.starts_with("unsupported") ? UnpackStatus::Unsupported
                          : failure_.starts_with("PPMd model needs") ? UnpackStatus::Memory
                                                                     : UnpackStatus::Corrupt;
            return fail(status, failure_);
        }
        return input_failure();
    };

    // Unlike the 2.0 loop, this one doesn't count down the remaining size: it ends on an
    // end-of-file code, exhausted input, an error or too much output.
    for (;;) {
        if (!in_.refill()) {
            // Data that ends without an end-of-file code is complete when it gave every byte.
            write_buffer29(out);
            if (failure_.empty() && !in_.io_failed() && out.full()) return {};
            return damaged();
        }
        // Written out when fewer than 260 bytes remain before the unwritten ones. write_buffer29
        // may stop early at an unfinished filter region.
        if (((wr_ptr_ - unp_ptr_) & mask_) < 260 && wr_ptr_ != unp_ptr_) {
            write_buffer29(out);
            if (written29_ > out.size() || out.failed()) return {};
        }
        if (ppm_block_) {
            int ch = ppm_char29();
            if (ch < 0) return fail(UnpackStatus::Corrupt, "damaged PPMd data");
            // The character after the escape is a command: 0 new block header, 2 end of file, 3
            // filter, 4 match, 5 run of one byte.
            if (ch == ppm_esc_char_) {
                int next = ppm_char29();
                if (next == 0) {
                    if (!read_tables29()) return damaged();
                    continue;
                }
                if (next == 2) break;
                if (next < 0) return fail(UnpackStatus::Corrupt, "damaged PPMd data");
                if (next == 3) {
                    if (!read_vm_code_ppm29()) return damaged();
                    continue;
                }
                if (next == 4) {
                    // Three distance bytes, highest first, then one length byte. Bytes 0, 1, 0 and
                    // 8 give distance 256 + 2 = 258 and length 8 + 32 = 40. Unlike the LZ branch,
                    // old_dist_ and last_length_ aren't updated here.
                    uint32_t distance = 0, length = 0;
                    for (int i = 0; i < 4; ++i) {
                        int c = ppm_char29();
                        if (c < 0) return fail(UnpackStatus::Corrupt, "damaged PPMd data");
                        if (i == 3) length = static_cast<uint8_t>(c);
                        else distance = (distance << 8) + static_cast<uint8_t>(c);
                    }
                    copy_string(length + 32, distance + 2);
                    continue;
                }
                if (next == 5) {
                    int c = ppm_char29();
                    if (c < 0) return fail(UnpackStatus::Corrupt, "damaged PPMd data");
                    // Distance 1 repeats the last byte, here 4 to 259 times.
                    copy_string(static_cast<uint32_t>(c) + 4, 1);
                    continue;
                }
                // Any other code stands for the escape character itself.
            }
            window_[unp_ptr_] = static_cast<uint8_t>(ch);
            unp_ptr_ = (unp_ptr_ + 1) & mask_;
            continue;
        }

        unsigned number = ld_.decode(in_);
        if (number < 256) {
            window_[unp_ptr_] = static_cast<uint8_t>(number);
            unp_ptr_ = (unp_ptr_ + 1) & mask_;
            continue;
        }
        if (number >= 271) {
            number -= 271;
            uint32_t length = kLengthBase[number] + 3u;
            if (unsigned bits = kLengthBits[number]) length += in_.take(bits);
            unsigned slot = dd_.decode(in_);
            if (slot >= kDc) slot = kDc - 1;
            uint32_t distance = kDistance.base[slot] + 1;
            if (unsigned bits = kDistance.bits[slot]) {
                // For these slots the low four bits of the distance have their own Huffman table,
                // and only the bits above them are stored raw. With 6 extra bits, a raw 3 and a
                // low part of 5 add 48 + 5 = 53.
                if (slot > 9) {
                    if (bits > 4) {
                        distance += in_.take(bits - 4) << 4;
                    }
                    if (low_dist_rep_ > 0) {
                        low_dist_rep_--;
                        distance += prev_low_dist_;
                    } else {
                        unsigned low = ldd_.decode(in_);
                        if (low == 16) {
                            // Symbol 16 reuses the previous low part for this match and the next
                            // 15 that need one.
                            low_dist_rep_ = kLowDistRepeat - 1;
                            distance += prev_low_dist_;
                        } else {
                            distance += low;
                            prev_low_dist_ = low;
                        }
                    }
                } else {
                    distance += in_.take(bits);
                }
            }
            if (distance >= 0x2000) {
                length++;
                if (distance >= 0x40000) length++;
            }
            insert_old_dist(distance);
            last_length_ = length;
            copy_string(length, distance);
            continue;
        }
        if (number == 256) {
            auto end = read_end_of_block29();
            if (end == BlockEnd::Failed) return damaged();
            if (end == BlockEnd::EndOfFile) break;
            continue;
        }
        if (number == 257) {
            if (!read_vm_code29()) return damaged();
            continue;
        }
        if (number == 258) {
            // A zero length means there is no earlier match to repeat, and the symbol is then
            // ignored.
            if (last_length_ != 0) copy_string(last_length_, old_dist_[0]);
            continue;
        }
        if (number < 263) {
            unsigned n = number - 259;
            uint32_t distance = old_dist_[n];
            // The chosen distance moves to the front, so the four entries keep their order of use:
            // picking index 2 turns a, b, c, d into c, a, b, d.
            for (unsigned i = n; i > 0; --i) old_dist_[i] = old_dist_[i - 1];
            old_dist_[0] = distance;
            unsigned slot = rd_.decode(in_);
            if (slot >= kRc) slot = kRc - 1;
            // Reused distances get no extra length for being far, unlike in the 2.0 decoder.
            uint32_t length = kLengthBase[slot] + 2u;
            if (unsigned bits = kLengthBits[slot]) length += in_.take(bits);
            last_length_ = length;
            copy_string(length, distance);
            continue;
        }
        // Symbols 263 to 270 are two-byte matches at short distances.
        number -= 263;
        uint32_t distance = kShortDistBase[number] + 1u;
        if (unsigned bits = kShortDistBits[number]) distance += in_.take(bits);
        insert_old_dist(distance);
        last_length_ = 2;
        copy_string(2, distance);
    }
    write_buffer29(out);
    return {};
}

}  // namespace containers::rar::v4
