// Just enough of the 7z format to decode the first folder of an archive through the codec
// library: headers plain or LZMA-encoded, coders bound into a graph. The codec tests use it to
// decode what 7zz writes and the real-world 7z fixtures.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec_test_support.hpp"
#include "codecs/decoder.hpp"

namespace codecs_test {

// Streams are numbered across the whole folder, not per coder: a coder's inputs and outputs follow
// those of the coders before it. The counts stay at 1 unless the coder's flag byte announces
// others.
struct SevenZipCoder {
    std::vector<uint8_t> id;
    std::vector<uint8_t> props;
    unsigned num_in = 1, num_out = 1;
};

// packed[i] holds the bytes for the input packed_in[i]; streams_info refuses a folder where the
// two lists differ in length. Take a filter followed by LZMA, one input and one output each: bind
// (0, 1) feeds input 0 from output 1, packed_in is {1}, and output 0 is the final result.
struct SevenZipFolder {
    std::vector<SevenZipCoder> coders;
    std::vector<std::pair<uint64_t, uint64_t>> binds;  // (in index, out index)
    std::vector<uint64_t> packed_in;                   // in indices fed by packed streams
    std::vector<uint64_t> unpack_sizes;                // per out index
    std::vector<std::vector<uint8_t>> packed;          // the packed streams' bytes
};

// first_folder finds the header and streams_info walks it, using read_folder for the coder graph.
// decode then picks the final output with main_output and lets build set up readers from there
// back to the packed bytes. It is static and needs no parser, since the folder carries its own
// copy of those bytes.
class SevenZipParser {
public:
    explicit SevenZipParser(const std::vector<uint8_t>& archive) : a_(archive) {}

    // The archive's first folder, or nullopt (with a reason in error()) when it cannot be read.
    std::optional<SevenZipFolder> first_folder() {
        if (a_.size() < 32) return bad("short");
        // The offset counts from the end of the 32-byte signature header: offset 100 and size 50
        // need a file of at least 182 bytes.
        const uint64_t off = le(12, 8), size = le(20, 8);
        if (32 + off + size > a_.size()) return bad("header outside the file");
        std::vector<uint8_t> header(a_.begin() + long(32 + off), a_.begin() + long(32 + off + size));
        // A plain header returns in the first round. An encoded one is itself a packed folder, so
        // it is decoded and parsed again in the next round; the cap stops archives that keep
        // nesting.
        for (int round = 0; round < 4; ++round) {
            buf_ = header;
            pos_ = 0;
            const uint8_t kind = byte();
            auto folder = streams_info();
            // streams_info has already set error_.
            if (!folder) return std::nullopt;
            if (kind == 0x01) return folder;
            if (kind != 0x17) return bad("unknown header kind");
            auto decoded = decode(*folder);
            if (!decoded) return bad("encoded header: " + decoded.error().display());
            header = *decoded;
        }
        return bad("nested headers");
    }

    // Takes the folder by value, so it stays alive until copy_all has drained the readers built
    // from it.
    static codecs::Result<std::vector<uint8_t>> decode(SevenZipFolder f) {
        auto main_out = main_output(f);
        auto r = build(f, main_out);
        if (!r) return std::unexpected(r.error());
        codecs::io::VectorWriter out;
        auto n = codecs::io::copy_all(**r, out);
        if (!n) return std::unexpected(codecs::Error::from_io(n.error()));
        return out.bytes;
    }

    const std::string& error() const { return error_; }

private:
    // Returning nullopt_t lets a caller record the reason and leave in one statement, whatever
    // optional type it returns.
    std::nullopt_t bad(std::string why) {
        error_ = std::move(why);
        return std::nullopt;
    }
    // Reads from the archive itself without a bounds check; first_folder makes sure of 32 bytes
    // before calling it.
    uint64_t le(size_t at, int n) const {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | a_[at + size_t(i)];
        return v;
    }
    // Past the end it yields 0, which is also the end marker of the property lists, so those loops
    // stop on a header cut short.
    uint8_t byte() { return pos_ < buf_.size() ? buf_[pos_++] : 0; }
    // The leading one bits of the first byte tell how many bytes follow, lowest first; the bits
    // left in the first byte go on top. 0x81 0x02 has one leading one, so v is 0x02 and the
    // remaining 1 lands at bit 8: 0x102, or 258. 0xFF means eight full bytes follow.
    uint64_t number() {
        const uint8_t first = byte();
        uint8_t mask = 0x80;
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) return v | (uint64_t(first & (mask - 1)) << (8 * i));
            v |= uint64_t(byte()) << (8 * i);
            mask >>= 1;
        }
        return v;
    }
    // Steps over CRCs nobody needs, to keep pos_ on the next field. When the first byte is 0, a
    // bit vector follows, highest bit first, telling which items have one: n = 10 with 0xA0 0x40
    // has 2 + 1 defined, so 12 bytes are skipped.
    void skip_digests(uint64_t n) {
        const uint8_t all = byte();
        uint64_t defined = n;
        if (!all) {
            defined = 0;
            for (uint64_t i = 0; i < n; i += 8) {
                uint8_t bits = byte();
                for (int k = 0; k < 8 && i + uint64_t(k) < n; ++k) defined += (bits >> (7 - k)) & 1;
            }
        }
        pos_ += 4 * defined;
    }

    std::optional<SevenZipFolder> streams_info() {
        SevenZipFolder f;
        uint64_t pack_pos = 0;
        std::vector<uint64_t> pack_sizes;
        uint64_t num_folders = 0;
        for (;;) {
            const uint8_t id = byte();
            if (id == 0x00) break;
            if (id == 0x04) continue;  // main streams info inside the header
            if (id == 0x06) {
                pack_pos = number();
                const uint64_t n = number();
                for (uint8_t p = byte(); p != 0; p = byte()) {
                    if (p == 0x09)
                        for (uint64_t i = 0; i < n; ++i) pack_sizes.push_back(number());
                    else if (p == 0x0A)
                        skip_digests(n);
                }
            } else if (id == 0x07) {
                if (byte() != 0x0B) return bad("no folder list");
                num_folders = number();
                if (byte() != 0) return bad("external folders");
                // Only the first folder is kept, but the others must be read too: the unpack sizes
                // come after the whole list of folders.
                std::vector<SevenZipFolder> all(num_folders);
                for (auto& fo : all) read_folder(fo);
                if (byte() != 0x0C) return bad("no unpack sizes");
                for (auto& fo : all) {
                    unsigned outs = 0;
                    for (auto& c : fo.coders) outs += c.num_out;
                    for (unsigned i = 0; i < outs; ++i) fo.unpack_sizes.push_back(number());
                }
                for (uint8_t p = byte(); p != 0; p = byte())
                    if (p == 0x0A) skip_digests(num_folders);
                if (all.empty()) return bad("no folders");
                f = all[0];
            } else {
                break;  // substreams and files: not needed
            }
        }
        // Packed streams lie end to end from here in the order of pack_sizes, and the first folder
        // owns the first of them, so its share is found without looking at later folders.
        uint64_t at = 32 + pack_pos;
        for (size_t i = 0; i < f.packed_in.size() && i < pack_sizes.size(); ++i) {
            if (at + pack_sizes[i] > a_.size()) return bad("packed stream outside the file");
            f.packed.emplace_back(a_.begin() + long(at), a_.begin() + long(at + pack_sizes[i]));
            at += pack_sizes[i];
        }
        if (f.packed.size() != f.packed_in.size()) return bad("packed streams missing");
        return f;
    }

    void read_folder(SevenZipFolder& f) {
        const uint64_t n = number();
        unsigned ins = 0, outs = 0;
        for (uint64_t i = 0; i < n; ++i) {
            SevenZipCoder c;
            // The low four bits are the length of the id, 0x10 announces stream counts and 0x20
            // properties. 0x23 is thus a three-byte id with properties, as for LZMA.
            const uint8_t flag = byte();
            for (int k = 0; k < (flag & 0x0F); ++k) c.id.push_back(byte());
            if (flag & 0x10) {
                c.num_in = unsigned(number());
                c.num_out = unsigned(number());
            }
            if (flag & 0x20) {
                const uint64_t ps = number();
                for (uint64_t k = 0; k < ps; ++k) c.props.push_back(byte());
            }
            ins += c.num_in;
            outs += c.num_out;
            f.coders.push_back(c);
        }
        // One output is the folder's result and the rest each feed an input, hence one bind fewer
        // than outputs.
        for (unsigned i = 0; i + 1 < outs; ++i) {
            const uint64_t in = number(), out = number();
            f.binds.emplace_back(in, out);
        }
        // Inputs without a bind read packed streams. A four-input BCJ2 coder with three
        // single-input coders behind it has 7 inputs and 4 outputs, leaving 7 - 3 = 4. If just one
        // is left its index is not stored, so it is worked out as the unbound input.
        const unsigned packed = ins - (outs - 1);
        if (packed == 1) {
            for (uint64_t i = 0; i < ins; ++i) {
                bool bound = false;
                for (auto& b : f.binds) bound |= b.first == i;
                if (!bound) f.packed_in.push_back(i);
            }
        } else {
            for (unsigned i = 0; i < packed; ++i) f.packed_in.push_back(number());
        }
    }

    // The result is the output that no bind consumes. unpack_sizes has one entry per output, so
    // its length serves as their count.
    static uint64_t main_output(const SevenZipFolder& f) {
        uint64_t outs = f.unpack_sizes.size();
        for (uint64_t o = 0; o < outs; ++o) {
            bool bound = false;
            for (auto& b : f.binds) bound |= b.second == o;
            if (!bound) return o;
        }
        return 0;
    }

    // Method ids compared as byte strings: g++ 12 at -O3 warns falsely (stringop-overread) inside the
    // ordering of byte vectors that a map keyed by them needs.
    static std::optional<codecs::Method> method_of(const std::vector<uint8_t>& id) {
        using namespace std::string_view_literals;
        struct Known {
            std::string_view id;
            codecs::Method method;
        };
        // The sv suffix keeps the literal's length, so the Copy id is one zero byte; as a plain C
        // string it would be empty.
        static constexpr Known table[] = {
            {"\x00"sv, codecs::Method::Copy},
            {"\x21"sv, codecs::Method::Lzma2},
            {"\x03\x01\x01"sv, codecs::Method::Lzma},
            {"\x03\x03\x01\x03"sv, codecs::Method::BcjX86},
            {"\x03\x03\x02\x05"sv, codecs::Method::BcjPpc},
            {"\x03\x03\x04\x01"sv, codecs::Method::BcjIa64},
            {"\x03\x03\x05\x01"sv, codecs::Method::BcjArm},
            {"\x03\x03\x07\x01"sv, codecs::Method::BcjArmThumb},
            {"\x03\x03\x08\x05"sv, codecs::Method::BcjSparc},
            {"\x0A"sv, codecs::Method::BcjArm64},
            {"\x0B"sv, codecs::Method::BcjRiscv},
            {"\x03"sv, codecs::Method::Delta},
            {"\x03\x04\x01"sv, codecs::Method::PpmdH},
            {"\x04\x01\x08"sv, codecs::Method::Deflate},
            {"\x04\x01\x09"sv, codecs::Method::Deflate64},
            {"\x04\x02\x02"sv, codecs::Method::BZip2},
            {"\x04\xF7\x11\x01"sv, codecs::Method::Zstd},
        };
        const std::string_view wanted(reinterpret_cast<const char*>(id.data()), id.size());
        for (const Known& known : table)
            if (known.id == wanted) return known.method;
        return std::nullopt;
    }

    // The reader for out stream `out`: its coder over readers for each of the coder's inputs.
    static codecs::Result<std::unique_ptr<codecs::io::Reader>> build(SevenZipFolder& f, uint64_t out) {
        // Running totals turn the folder-wide index into a coder: with two single-output coders,
        // output 1 fails 1 < 0 + 1 and matches the second coder at 1 < 1 + 1.
        unsigned first_in = 0, first_out = 0;
        for (auto& c : f.coders) {
            if (out < first_out + c.num_out) {
                std::vector<std::unique_ptr<codecs::io::Reader>> inputs;
                for (unsigned k = 0; k < c.num_in; ++k) {
                    const uint64_t in = first_in + k;
                    std::unique_ptr<codecs::io::Reader> r;
                    for (auto& b : f.binds)
                        if (b.first == in) {
                            // A bound input is another coder's output, so the chain is built
                            // recursively until it reaches packed bytes.
                            auto sub = build(f, b.second);
                            if (!sub) return sub;
                            r = std::move(*sub);
                        }
                    for (size_t p = 0; p < f.packed_in.size(); ++p)
                        if (f.packed_in[p] == in) r = std::make_unique<codecs::io::OwnedMemoryReader>(f.packed[p]);
                    if (!r) return std::unexpected(codecs::Error::corrupt("unbound coder input"));
                    inputs.push_back(std::move(r));
                }
                codecs::DecoderOptions o;
                o.properties = c.props;
                // The size belongs to this output, so a coder in the middle of the graph gets its
                // own length and not that of the final result.
                o.unpacked_size = f.unpack_sizes[out];
                // BCJ2 is handled ahead of method_of because it joins four inputs, while the
                // methods in that table are built over one.
                if (c.id == std::vector<uint8_t>{0x03, 0x03, 0x01, 0x1B}) {
                    if (inputs.size() != 4) return std::unexpected(codecs::Error::corrupt("BCJ2 inputs"));
                    return codecs::make_bcj2_decoder({std::move(inputs[0]), std::move(inputs[1]), std::move(inputs[2]),
                                                      std::move(inputs[3])},
                                                     o);
                }
                auto m = method_of(c.id);
                if (!m || inputs.size() != 1) return std::unexpected(codecs::Error::unsupported("7z coder"));
                return codecs::make_decoder(*m, std::move(inputs[0]), o);
            }
            first_in += c.num_in;
            first_out += c.num_out;
        }
        return std::unexpected(codecs::Error::corrupt("no coder for an output"));
    }

    const std::vector<uint8_t>& a_;
    std::vector<uint8_t> buf_;
    size_t pos_ = 0;
    std::string error_;
};

}  // namespace codecs_test
