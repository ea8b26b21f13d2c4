// RAR 1.5 decompression (RAR 1.3 archives use it too): an adaptive scheme of fixed prefix codes
// over move-to-front style tables of literals, distances and flags.
#include "containers/rar/v4/unpacker.hpp"

namespace containers::rar::v4 {
namespace {

// Each code is a triple for decode_num15: the shortest code length, the left-aligned upper limits
// of that length and the following ones, and the value of the first code of each length, indexed
// by the length itself.
constexpr unsigned kStartL1 = 2;
constexpr uint32_t kDecL1[] = {0x8000, 0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf200, 0xffff};
constexpr uint32_t kPosL1[] = {0, 0, 0, 2, 3, 5, 7, 11, 16, 20, 24, 32, 32};
constexpr unsigned kStartL2 = 3;
constexpr uint32_t kDecL2[] = {0xa000, 0xc000, 0xd000, 0xe000, 0xea00, 0xee00, 0xf000, 0xf200, 0xf240, 0xffff};
constexpr uint32_t kPosL2[] = {0, 0, 0, 0, 5, 7, 9, 13, 18, 22, 26, 34, 36};
constexpr unsigned kStartHf0 = 4;
constexpr uint32_t kDecHf0[] = {0x8000, 0xc000, 0xe000, 0xf200, 0xf200, 0xf200, 0xf200, 0xf200, 0xffff};
constexpr uint32_t kPosHf0[] = {0, 0, 0, 0, 0, 8, 16, 24, 33, 33, 33, 33, 33};
constexpr unsigned kStartHf1 = 5;
constexpr uint32_t kDecHf1[] = {0x2000, 0xc000, 0xe000, 0xf000, 0xf200, 0xf200, 0xf7e0, 0xffff};
constexpr uint32_t kPosHf1[] = {0, 0, 0, 0, 0, 0, 4, 44, 60, 76, 80, 80, 127};
constexpr unsigned kStartHf2 = 5;
constexpr uint32_t kDecHf2[] = {0x1000, 0x2400, 0x8000, 0xc000, 0xfa00, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf2[] = {0, 0, 0, 0, 0, 0, 2, 7, 53, 117, 233, 0, 0};
constexpr unsigned kStartHf3 = 6;
constexpr uint32_t kDecHf3[] = {0x0800, 0x2400, 0xee00, 0xfe80, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf3[] = {0, 0, 0, 0, 0, 0, 0, 2, 16, 218, 251, 0, 0};
constexpr unsigned kStartHf4 = 8;
constexpr uint32_t kDecHf4[] = {0xff00, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
constexpr uint32_t kPosHf4[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};

// Short match codes: the first kShortLen bits of an entry's kShortXor byte are the code. Entries 0
// to 8 are lengths, 9 repeats the last match, 10 to 13 pick an old distance and 14 announces a far
// match.
constexpr uint8_t kShortLen1[] = {1, 3, 4, 4, 5, 6, 7, 8, 8, 4, 4, 5, 6, 6, 4, 0};
constexpr uint8_t kShortXor1[] = {0, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe, 0xff, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};
constexpr uint8_t kShortLen2[] = {2, 3, 3, 3, 4, 4, 5, 6, 6, 4, 4, 5, 6, 6, 4, 0};
constexpr uint8_t kShortXor2[] = {0, 0x40, 0x60, 0xa0, 0xd0, 0xe0, 0xf0, 0xf8, 0xfc, 0xc0, 0x80, 0x90, 0x98, 0x9c, 0xb0, 0};

}  // namespace

unsigned Unpacker::decode_num15(uint32_t bits, unsigned start, const uint32_t* dec, const uint32_t* pos) {
    // Codes have at most 12 bits. The mask also keeps bits below the 0xffff that ends each limit
    // table, which is what stops the loop.
    bits &= 0xfff0;
    unsigned i = 0;
    while (dec[i] <= bits) {
        ++start;
        ++i;
    }
    in_.skip(start);
    // With the L1 tables, bits 0xb000 pass the limits 0x8000 and 0xa000, so the length is 4 and
    // the value is (0x1000 >> 12) + 3 = 4.
    return ((bits - (i ? dec[i - 1] : 0)) >> (16 - start)) + pos[start];
}

void Unpacker::copy15(uint32_t distance, uint32_t length) {
    dest_left_ -= length;
    copy_string(length, distance);
}

// Entries hold a value in the high byte and a use count in the low byte. This keeps the values but
// resets the counts to 7 for the first 32 places, down to 0 for the last 32. num_to_place[n]
// becomes the first place of the group with count n, for example 32 for count 6.
void Unpacker::corr_huff15(uint16_t* charset, uint8_t* num_to_place) {
    for (int i = 7; i >= 0; --i)
        for (int j = 0; j < 32; ++j, ++charset) *charset = static_cast<uint16_t>((*charset & ~0xff) | i);
    std::fill(num_to_place, num_to_place + 256, 0);
    for (int i = 6; i >= 0; --i) num_to_place[i] = static_cast<uint8_t>((7 - i) * 32);
}

void Unpacker::init_huff15() {
    for (unsigned i = 0; i < 256; ++i) {
        ch_set_[i] = ch_set_b_[i] = static_cast<uint16_t>(i << 8);
        ch_set_a_[i] = static_cast<uint16_t>(i);
        ch_set_c_[i] = static_cast<uint16_t>(((~i + 1) & 0xff) << 8);
    }
    n_to_pl_.fill(0);
    n_to_pl_b_.fill(0);
    n_to_pl_c_.fill(0);
    corr_huff15(ch_set_b_.data(), n_to_pl_b_.data());
}

// A solid file carries on with the averages, and unpack15 also leaves it the window and the
// tables. The flag byte, the literal run mode and the repeat count start afresh for each file.
void Unpacker::init15(bool solid) {
    if (!solid) {
        avr_plc_b_ = avr_ln1_ = avr_ln2_ = avr_ln3_ = num_huf_ = buf60_ = 0;
        avr_plc_ = 0x3500;
        max_dist3_ = 0x2001;
        nhfb_ = nlzb_ = 0x80;
    }
    flags_cnt_ = 0;
    flag_buf_ = 0;
    st_mode_ = 0;
    l_count_ = 0;
}

void Unpacker::get_flags15() {
    // The highest codes give 256 (0xffc0 yields 23 + 233), which the mask folds to place 0.
    unsigned place = decode_num15(in_.peek16(), kStartHf2, kDecHf2, kPosHf2) & 0xff;
    uint32_t flags;
    unsigned new_place;
    for (;;) {
        flags = ch_set_c_[place];
        flag_buf_ = flags >> 8;
        new_place = n_to_pl_c_[flags++ & 0xff]++;
        // A count that wraps to 0 would no longer fit its byte, so the counts are reset and the
        // lookup is repeated with the new ones.
        if ((flags & 0xff) != 0) break;
        corr_huff15(ch_set_c_.data(), n_to_pl_c_.data());
    }
    // The used entry moves to the front of the group with its old count by swapping with the entry
    // there, so frequent values drift towards shorter codes.
    ch_set_c_[place] = ch_set_c_[new_place];
    ch_set_c_[new_place] = static_cast<uint16_t>(flags);
}

void Unpacker::short_lz15() {
    num_huf_ = 0;
    uint32_t bits = in_.peek16();
    // After two repeats in a row a single bit comes first: 1 repeats the last match again and
    // leaves l_count_ at 2, 0 goes on to a normal code.
    if (l_count_ == 2) {
        in_.skip(1);
        if (bits >= 0x8000) {
            copy15(last_dist_, last_length_);
            return;
        }
        bits <<= 1;
        l_count_ = 0;
    }
    bits = (bits >> 8) & 0xff;
    // One code in each table is 3 or 4 bits long depending on buf60_, which the stream can toggle
    // below.
    auto len1 = [&](unsigned i) { return i == 1 ? buf60_ + 3 : kShortLen1[i]; };
    auto len2 = [&](unsigned i) { return i == 3 ? buf60_ + 3 : kShortLen2[i]; };
    unsigned length = 0;
    // avr_ln1_ settles near 16 times the mean length index, so 37 switches tables at a mean of
    // about 2.3.
    if (avr_ln1_ < 37) {
        while (length < 15 && ((bits ^ kShortXor1[length]) & (~(0xffu >> len1(length)) & 0xff)) != 0) ++length;
        in_.skip(len1(length));
    } else {
        while (length < 15 && ((bits ^ kShortXor2[length]) & (~(0xffu >> len2(length)) & 0xff)) != 0) ++length;
        in_.skip(len2(length));
    }

    uint32_t distance;
    if (length >= 9) {
        if (length == 9) {
            l_count_++;
            copy15(last_dist_, last_length_);
            return;
        }
        if (length == 14) {
            // Far matches have 15 explicit distance bits with the top bit set, giving 32768 to
            // 65535. They become the last match but do not enter old_dist_.
            l_count_ = 0;
            length = decode_num15(in_.peek16(), kStartL2, kDecL2, kPosL2) + 5;
            distance = (in_.peek16() >> 1) | 0x8000;
            in_.skip(15);
            last_length_ = length;
            last_dist_ = distance;
            copy15(distance, length);
            return;
        }
        l_count_ = 0;
        unsigned save_length = length;
        // Index 10 takes the newest of the four distances and 13 the oldest; the mask wraps the
        // ring.
        distance = old_dist_[(old_dist_ptr_ - (length - 9)) & 3];
        length = decode_num15(in_.peek16(), kStartL1, kDecL1, kPosL1) + 2;
        // The largest L1 value, 255 + 2, together with the newest distance is no match: it toggles
        // buf60_ and produces no output.
        if (length == 0x101 && save_length == 10) {
            buf60_ ^= 1;
            return;
        }
        if (distance > 256) length++;
        if (distance >= max_dist3_) length++;
        old_dist_[old_dist_ptr_++] = distance;
        old_dist_ptr_ &= 3;
        last_length_ = length;
        last_dist_ = distance;
        copy15(distance, length);
        return;
    }

    l_count_ = 0;
    avr_ln1_ += length;
    avr_ln1_ -= avr_ln1_ >> 4;
    int place = static_cast<int>(decode_num15(in_.peek16(), kStartHf2, kDecHf2, kPosHf2) & 0xff);
    distance = ch_set_a_[place];
    // The distance moves up just one place by swapping with its predecessor; place 0 has none and
    // stays.
    if (--place != -1) {
        uint16_t last = ch_set_a_[place];
        ch_set_a_[place + 1] = last;
        ch_set_a_[place] = static_cast<uint16_t>(distance);
    }
    length += 2;
    old_dist_[old_dist_ptr_++] = ++distance;
    old_dist_ptr_ &= 3;
    last_length_ = length;
    last_dist_ = distance;
    copy15(distance, length);
}

void Unpacker::long_lz15() {
    num_huf_ = 0;
    // nlzb_ and nhfb_ weigh recent long matches against literals. When one passes 0xff it drops to
    // 0x90 and the other is halved, so old history fades. unpack15 gives the heavier kind the
    // shorter flag.
    nlzb_ += 16;
    if (nlzb_ > 0xff) {
        nlzb_ = 0x90;
        nhfb_ >>= 1;
    }
    // The max_dist3_ choice below needs the average from before this match, so it is saved ahead
    // of the update.
    uint32_t old_avr2 = avr_ln2_;
    uint32_t bits = in_.peek16();
    uint32_t length;
    if (avr_ln2_ >= 122) {
        length = decode_num15(bits, kStartL2, kDecL2, kPosL2);
    } else if (avr_ln2_ >= 64) {
        length = decode_num15(bits, kStartL1, kDecL1, kPosL1);
    } else if (bits < 0x100) {
        // Eight zero bits followed by an 8-bit length. Otherwise the length is the number of
        // leading zeros: 0x1234 has three and uses four bits.
        length = bits;
        in_.skip(16);
    } else {
        for (length = 0; ((bits << length) & 0x8000) == 0; ++length) {
        }
        in_.skip(length + 1);
    }
    avr_ln2_ += length;
    avr_ln2_ -= avr_ln2_ >> 5;

    bits = in_.peek16();
    unsigned place;
    if (avr_plc_b_ > 0x28ff) place = decode_num15(bits, kStartHf2, kDecHf2, kPosHf2);
    else if (avr_plc_b_ > 0x6ff) place = decode_num15(bits, kStartHf1, kDecHf1, kPosHf1);
    else place = decode_num15(bits, kStartHf0, kDecHf0, kPosHf0);
    avr_plc_b_ += place;
    avr_plc_b_ -= avr_plc_b_ >> 8;

    uint32_t distance;
    unsigned new_place;
    for (;;) {
        distance = ch_set_b_[place & 0xff];
        new_place = n_to_pl_b_[distance++ & 0xff]++;
        if ((distance & 0xff) != 0) break;
        corr_huff15(ch_set_b_.data(), n_to_pl_b_.data());
    }
    ch_set_b_[place & 0xff] = ch_set_b_[new_place];
    ch_set_b_[new_place] = static_cast<uint16_t>(distance);

    // The table supplies the upper eight bits of a 15-bit distance and the stream the lower seven.
    // High byte 0x12 with next bits 0xff gives 0x12ff >> 1 = 0x97f, so only seven bits are
    // consumed.
    distance = ((distance & 0xff00) | (in_.peek16() >> 8)) >> 1;
    in_.skip(7);

    uint32_t old_avr3 = avr_ln3_;
    if (length != 1 && length != 4) {
        if (length == 0 && distance <= max_dist3_) {
            avr_ln3_++;
            avr_ln3_ -= avr_ln3_ >> 8;
        } else if (avr_ln3_ > 0) {
            avr_ln3_--;
        }
    }
    length += 3;
    // These adjustments use the max_dist3_ set by earlier matches; it may change only after them,
    // or the lengths would no longer agree with the stream.
    if (distance >= max_dist3_) length++;
    if (distance <= 256) length += 8;
    if (old_avr3 > 0xb0 || (avr_plc_ >= 0x2a00 && old_avr2 < 0x40)) max_dist3_ = 0x7f00;
    else max_dist3_ = 0x2001;
    old_dist_[old_dist_ptr_++] = distance;
    old_dist_ptr_ &= 3;
    last_length_ = length;
    last_dist_ = distance;
    copy15(distance, length);
}

void Unpacker::huff_decode15() {
    uint32_t bits = in_.peek16();
    int place;
    // avr_plc_ is a running mean of the places scaled by 256. Low means choose codes that favour
    // the first places, high means flatter ones.
    if (avr_plc_ > 0x75ff) place = static_cast<int>(decode_num15(bits, kStartHf4, kDecHf4, kPosHf4));
    else if (avr_plc_ > 0x5dff) place = static_cast<int>(decode_num15(bits, kStartHf3, kDecHf3, kPosHf3));
    else if (avr_plc_ > 0x35ff) place = static_cast<int>(decode_num15(bits, kStartHf2, kDecHf2, kPosHf2));
    else if (avr_plc_ > 0x0dff) place = static_cast<int>(decode_num15(bits, kStartHf1, kDecHf1, kPosHf1));
    else place = static_cast<int>(decode_num15(bits, kStartHf0, kDecHf0, kPosHf0));
    place &= 0xff;
    if (st_mode_) {
        // In this mode places are shifted by one so that 0 can be an escape. A real 0 has bits
        // below 0x1000, so larger bits mean a 256 that the mask folded, which stands for place
        // 255.
        if (place == 0 && bits > 0xfff) place = 0x100;
        if (--place == -1) {
            bits = in_.peek16();
            in_.skip(1);
            // After the escape, a 1 ends the mode. A 0 is followed by one bit for length 3 or 4
            // and then the distance; this match leaves last_dist_ and old_dist_ alone.
            if (bits & 0x8000) {
                num_huf_ = st_mode_ = 0;
                return;
            }
            uint32_t length = (bits & 0x4000) ? 4 : 3;
            in_.skip(1);
            uint32_t distance = decode_num15(in_.peek16(), kStartHf2, kDecHf2, kPosHf2);
            distance = (distance << 5) | (in_.peek16() >> 11);
            in_.skip(5);
            copy15(distance, length);
            return;
        }
    } else if (num_huf_++ >= 16 && flags_cnt_ == 0) {
        // The mode starts on the 17th literal in a row or later, and only once the flag byte is
        // used up, because unpack15 reads no flags while it lasts.
        st_mode_ = 1;
    }
    avr_plc_ += place;
    avr_plc_ -= avr_plc_ >> 8;
    nhfb_ += 16;
    if (nhfb_ > 0xff) {
        nhfb_ = 0x90;
        nlzb_ >>= 1;
    }
    window_[unp_ptr_] = static_cast<uint8_t>(ch_set_[place] >> 8);
    unp_ptr_ = (unp_ptr_ + 1) & mask_;
    --dest_left_;

    uint32_t cur;
    unsigned new_place;
    for (;;) {
        cur = ch_set_[place];
        new_place = n_to_pl_[cur++ & 0xff]++;
        // Literal counts are reset above 0xa1, earlier than the wrap used for the other tables.
        // Resetting leaves counts of at most 7, so the second pass ends the loop.
        if ((cur & 0xff) > 0xa1) corr_huff15(ch_set_.data(), n_to_pl_.data());
        else break;
    }
    ch_set_[place] = ch_set_[new_place];
    ch_set_[new_place] = static_cast<uint16_t>(cur);
}

UnpackResult Unpacker::unpack15(bool solid, UnpackOutput& out) {
    if (!solid) {
        reset_window();
        init_huff15();
    }
    init15(solid);
    // One less than the bytes still to produce, so the loops run while it is not negative. An
    // empty file starts at -1 and reads no flags.
    dest_left_ = static_cast<int64_t>(out.size()) - 1;
    if (!in_.refill()) return input_failure();
    if (dest_left_ >= 0) {
        get_flags15();
        flags_cnt_ = 8;
    }
    while (dest_left_ >= 0) {
        if (!in_.refill()) return input_failure();
        // The longest match is 255 + 3 + 8 = 266 bytes, so flushing when fewer than 270 remain
        // before wr_ptr_ keeps unwritten output from being overwritten. Equal pointers mean
        // nothing is pending.
        if (((wr_ptr_ - unp_ptr_) & mask_) < 270 && wr_ptr_ != unp_ptr_) {
            flush_plain(out);
            if (out.failed()) return {};
        }
        if (st_mode_) {
            huff_decode15();
            continue;
        }
        if (--flags_cnt_ < 0) {
            get_flags15();
            flags_cnt_ = 7;
        }
        // Flag 1 selects the kind that has been more frequent, 01 the other kind and 00 a short
        // match. A tie, as at the start, counts in favour of literals.
        if (flag_buf_ & 0x80) {
            flag_buf_ <<= 1;
            if (nlzb_ > nhfb_) long_lz15();
            else huff_decode15();
        } else {
            flag_buf_ <<= 1;
            // A two-bit flag can straddle two flag bytes, so the count is checked again before the
            // second bit.
            if (--flags_cnt_ < 0) {
                get_flags15();
                flags_cnt_ = 7;
            }
            if (flag_buf_ & 0x80) {
                flag_buf_ <<= 1;
                if (nlzb_ > nhfb_) huff_decode15();
                else long_lz15();
            } else {
                flag_buf_ <<= 1;
                short_lz15();
            }
        }
    }
    flush_plain(out);
    return {};
}

}  // namespace containers::rar::v4
