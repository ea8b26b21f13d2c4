// RAR 2.0 decompression: LZ with Huffman tables, and an audio mode that predicts each channel's
// samples from the previous ones and codes the prediction error.
#include <cstdlib>

#include "containers/rar/v4/tables.hpp"
#include "containers/rar/v4/unpacker.hpp"

namespace containers::rar::v4 {
namespace {

// Decodes one file of the RAR 2.0 format into the sliding window and passes finished bytes to the
// output. Control runs from unpack20 to read_tables20 for the Huffman tables, then symbol by
// symbol through either the audio branch or the LZ branch until dest_left_ goes negative. A symbol
// in the stream can call for new tables at any point, and these may switch the mode. Tables,
// window, distance ring and audio state are members, so a solid file carries on from the one
// before; a non-solid start resets the mode, the audio state and the old code lengths.
constexpr unsigned kNc20 = 298, kDc20 = 48, kRc20 = 28, kBc20 = 19, kMc20 = 257;

}  // namespace

// The lengths of the code that packs the tables come first, as 19 four-bit values, and the tables'
// own code lengths are then read through it. A false return means the input ran out or the lengths
// are malformed.
bool Unpacker::read_tables20() {
    if (!in_.refill()) return false;
    uint32_t bits = in_.peek16();
    audio_block_ = (bits & 0x8000) != 0;
    // When the 0x4000 bit is set the old lengths stay, because the new ones are coded as
    // differences from them.
    if (!(bits & 0x4000)) old_table20_.fill(0);
    in_.skip(2);
    unsigned table_size;
    if (audio_block_) {
        channels_ = ((bits >> 12) & 3) + 1;
        // The channel count can shrink between tables, so a channel index beyond the new count
        // goes back to 0.
        if (cur_channel_ >= channels_) cur_channel_ = 0;
        in_.skip(2);
        table_size = kMc20 * channels_;
    } else {
        table_size = kNc20 + kDc20 + kRc20;
    }
    uint8_t bit_lengths[kBc20];
    for (unsigned i = 0; i < kBc20; ++i) bit_lengths[i] = static_cast<uint8_t>(in_.take(4));
    bd_.build(bit_lengths);

    uint8_t table[kMc20 * 4];
    unsigned i = 0;
    while (i < table_size) {
        if (!in_.refill()) return false;
        unsigned number = bd_.decode(in_);
        if (number < 16) {
            // Lengths are sums modulo 16: an old length of 5 and a coded 15 give 20 & 0xf = 4.
            table[i] = static_cast<uint8_t>((number + old_table20_[i]) & 0xf);
            ++i;
        } else if (number == 16) {
            unsigned n = in_.take(2) + 3;
            // A repeat copies the previous length, and at index 0 there is none.
            if (i == 0) return false;
            while (n-- > 0 && i < table_size) {
                table[i] = table[i - 1];
                ++i;
            }
        } else {
            unsigned n = number == 17 ? in_.take(3) + 3 : in_.take(7) + 11;
            while (n-- > 0 && i < table_size) table[i++] = 0;
        }
    }
    if (!in_.refill()) return false;
    if (audio_block_) {
        for (unsigned c = 0; c < channels_; ++c)
            audio_tables_[c].build(std::span<const uint8_t>(table + c * kMc20, kMc20));
    } else {
        ld_.build(std::span<const uint8_t>(table, kNc20));
        dd_.build(std::span<const uint8_t>(table + kNc20, kDc20));
        rd_.build(std::span<const uint8_t>(table + kNc20 + kDc20, kRc20));
    }
    std::copy(table, table + table_size, old_table20_.begin());
    return true;
}

void Unpacker::read_last_tables20() {
    // A solid stream may switch tables right at the end of a file, for the next one.
    if (in_.exhausted()) return;
    if (audio_block_) {
        if (audio_tables_[cur_channel_].decode(in_) == 256) read_tables20();
    } else if (ld_.decode(in_) == 269) {
        read_tables20();
    }
}

// The argument is the prediction error: predicted value minus actual sample. With last_char 100,
// all weights and differences 0 and delta 3, the prediction is 800 >> 3 = 100 and the sample is
// 97.
uint8_t Unpacker::decode_audio20(int delta) {
    AudioState& v = audio_[cur_channel_];
    v.byte_count++;
    // The history shifts from oldest to newest; d2 needs the old d1, so d1 must be assigned last.
    v.d4 = v.d3;
    v.d3 = v.d2;
    v.d2 = v.last_delta - v.d1;
    v.d1 = v.last_delta;
    int pch = 8 * v.last_char + v.k[0] * v.d1 + v.k[1] * v.d2 + v.k[2] * v.d3 + v.k[3] * v.d4 +
              v.k[4] * channel_delta_;
    pch = (pch >> 3) & 0xff;
    unsigned ch = static_cast<unsigned>(pch - delta);
    int d = static_cast<int8_t>(delta) * 8;
    // dif[0] sums the error with the present weights. The other pairs sum what it would have been
    // with one weight a step lower (odd index) or higher (even index), since lowering k[0] by 1
    // takes d1 off the scaled prediction.
    v.dif[0] += std::abs(d);
    v.dif[1] += std::abs(d - v.d1);
    v.dif[2] += std::abs(d + v.d1);
    v.dif[3] += std::abs(d - v.d2);
    v.dif[4] += std::abs(d + v.d2);
    v.dif[5] += std::abs(d - v.d3);
    v.dif[6] += std::abs(d + v.d3);
    v.dif[7] += std::abs(d - v.d4);
    v.dif[8] += std::abs(d + v.d4);
    v.dif[9] += std::abs(d - channel_delta_);
    v.dif[10] += std::abs(d + channel_delta_);
    // channel_delta_ is shared, so the next channel's prediction uses the change just seen in this
    // one.
    channel_delta_ = v.last_delta = static_cast<int8_t>(ch - static_cast<unsigned>(v.last_char));
    v.last_char = static_cast<int>(ch & 0xff);
    // Every 32 samples of a channel the sums are compared and cleared, and at most one weight
    // moves by 1. Ties go to the lower index, so an equal dif[0] leaves the weights alone.
    if ((v.byte_count & 0x1f) == 0) {
        uint32_t min_dif = v.dif[0];
        unsigned best = 0;
        v.dif[0] = 0;
        for (unsigned i = 1; i < 11; ++i) {
            if (v.dif[i] < min_dif) {
                min_dif = v.dif[i];
                best = i;
            }
            v.dif[i] = 0;
        }
        if (best > 0) {
            // Indexes 1 and 2 map to k[0], and 9 and 10 to k[4]. The limits are uneven: a step
            // down from -16 is allowed, giving -17, while the top is 16.
            int& k = v.k[(best - 1) / 2];
            if (best & 1) {
                if (k >= -16) k--;
            } else if (k < 16) {
                k++;
            }
        }
    }
    return static_cast<uint8_t>(ch);
}

// Repeated distances are entered in the four-entry ring again, so the ring may hold duplicates.
void Unpacker::copy20(uint32_t length, uint32_t distance) {
    last_dist_ = old_dist_[old_dist_ptr_++ & 3] = distance;
    last_length_ = length;
    dest_left_ -= length;
    copy_string(length, distance);
}

UnpackResult Unpacker::unpack20(bool solid, UnpackOutput& out) {
    if (!solid) {
        reset_window();
        audio_block_ = false;
        channel_delta_ = 0;
        cur_channel_ = 0;
        channels_ = 1;
        audio_ = {};
        old_table20_.fill(0);
    }
    dest_left_ = static_cast<int64_t>(out.size());
    if (!in_.refill()) return input_failure();
    // A solid file starts with the tables already in place, which is why read_last_tables20 runs
    // after the loop.
    if (!solid && !read_tables20()) return input_failure();
    // Counting from size - 1 down to 0 gives exactly size literals; an empty file starts at -1 and
    // skips the loop.
    --dest_left_;
    while (dest_left_ >= 0) {
        if (!in_.refill()) return input_failure();
        // The masked difference is the room left before the unwritten bytes. Equal pointers mean
        // nothing is pending, not a full window.
        if (((wr_ptr_ - unp_ptr_) & mask_) < 270 && wr_ptr_ != unp_ptr_) {
            flush_plain(out);
            if (out.failed()) return {};
        }
        if (audio_block_) {
            unsigned sym = audio_tables_[cur_channel_].decode(in_);
            if (sym == 256) {
                if (!read_tables20()) return input_failure();
                continue;
            }
            window_[unp_ptr_] = decode_audio20(static_cast<int>(sym));
            unp_ptr_ = (unp_ptr_ + 1) & mask_;
            if (++cur_channel_ == channels_) cur_channel_ = 0;
            --dest_left_;
            continue;
        }
        unsigned number = ld_.decode(in_);
        if (number < 256) {
            window_[unp_ptr_] = static_cast<uint8_t>(number);
            unp_ptr_ = (unp_ptr_ + 1) & mask_;
            --dest_left_;
            continue;
        }
        if (number > 269) {
            number -= 270;
            uint32_t length = kLengthBase[number] + 3u;
            if (unsigned bits = kLengthBits[number]) length += in_.take(bits);
            unsigned dist_slot = dd_.decode(in_);
            if (dist_slot >= kDc20) dist_slot = kDc20 - 1;
            uint32_t distance = kDistance.base[dist_slot] + 1;
            if (unsigned bits = kDistance.bits[dist_slot]) distance += in_.take(bits);
            // Far matches get extra length: a distance of 0x2000 adds 1, and 0x40000 adds 2.
            if (distance >= 0x2000) {
                length++;
                if (distance >= 0x40000) length++;
            }
            copy20(length, distance);
            continue;
        }
        if (number == 269) {
            if (!read_tables20()) return input_failure();
            continue;
        }
        if (number == 256) {
            copy20(last_length_, last_dist_);
            continue;
        }
        if (number < 261) {
            // The ring pointer is already past the newest entry, so 257 selects the latest
            // distance and 260 the oldest of the four.
            uint32_t distance = old_dist_[(old_dist_ptr_ - (number - 256)) & 3];
            unsigned slot = rd_.decode(in_);
            if (slot >= kRc20) slot = kRc20 - 1;
            uint32_t length = kLengthBase[slot] + 2u;
            if (unsigned bits = kLengthBits[slot]) length += in_.take(bits);
            if (distance >= 0x101) {
                length++;
                if (distance >= 0x2000) {
                    length++;
                    if (distance >= 0x40000) length++;
                }
            }
            copy20(length, distance);
            continue;
        }
        number -= 261;
        uint32_t distance = kShortDistBase[number] + 1u;
        if (unsigned bits = kShortDistBits[number]) distance += in_.take(bits);
        copy20(2, distance);
    }
    read_last_tables20();
    flush_plain(out);
    return {};
}

}  // namespace containers::rar::v4
