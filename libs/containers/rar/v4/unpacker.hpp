// The RAR 1.5-4 decompressors: RAR 1.5 (also used by RAR 1.3), RAR 2.0 with its audio mode and
// RAR 2.9 (LZ, PPMd and the standard filters). One Unpacker holds the state a solid stream carries
// from one file to the next: the window, the repeat distances and the tables.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/decoder.hpp"
#include "codecs/io.hpp"
#include "containers/rar/v4/bit_input.hpp"
#include "containers/rar/v4/huffman.hpp"

namespace containers::rar::v4 {

class PpmModel;

enum class UnpackStatus : uint8_t {
    Ok,
    Corrupt,      // damaged data (message says what)
    Unsupported,  // a feature this decoder does not implement
    Memory,       // a size beyond the decoder's limits
    Io,           // the input or the output failed (io_error)
};

struct UnpackResult {
    UnpackStatus status = UnpackStatus::Ok;
    std::string message;
    codecs::io::IoError io_error;
    bool ok() const { return status == UnpackStatus::Ok; }
};

// The decoded bytes of one file: cut at the declared size, CRC-32 computed on the way.
class UnpackOutput {
public:
    UnpackOutput(codecs::io::Writer& writer, uint64_t size) : writer_(writer), size_(size), remaining_(size) {}
    uint64_t size() const { return size_; }
    void write(const uint8_t* data, size_t size);
    bool failed() const { return failed_; }
    const codecs::io::IoError& error() const { return error_; }
    uint32_t crc() const { return crc_; }
    uint64_t written() const { return written_; }
    bool full() const { return remaining_ == 0; }

private:
    codecs::io::Writer& writer_;
    uint64_t size_;
    uint64_t remaining_;
    uint64_t written_ = 0;
    uint32_t crc_ = 0;
    bool failed_ = false;
    codecs::io::IoError error_;
};

struct FilterProgram;
struct PendingFilter;

class Unpacker {
public:
    // The largest dictionary of these versions.
    static constexpr uint32_t kMaxWindow = 0x400000;

    Unpacker();
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // Decodes one file. version is the header's unpack version (13, 15, 20, 26, 29, 36); solid
    // continues from the previous file's state. window is the dictionary to allocate when the
    // stream starts afresh (a power of two up to kMaxWindow; callers pass min(dictionary,
    // unpacked size) unless later files continue the stream). The output receives exactly
    // `size` bytes on success.
    UnpackResult unpack(unsigned version, bool solid, codecs::io::Reader& packed, UnpackOutput& out,
                        uint32_t window = kMaxWindow);
    // Bytes a PPMd model may take.
    void set_memory_limit(uint64_t bytes) { memory_limit_ = bytes; }

private:
    // Shared by every version.
    void copy_string(uint32_t length, uint32_t distance);
    void flush_plain(UnpackOutput& out);
    void reset_window();
    uint32_t next_window_ = kMaxWindow;  // size for the next reset_window()
    UnpackResult fail(UnpackStatus status, std::string message);
    UnpackResult input_failure();

    // RAR 1.5 (unpack15.cpp).
    UnpackResult unpack15(bool solid, UnpackOutput& out);
    void init15(bool solid);
    void init_huff15();
    void corr_huff15(uint16_t* charset, uint8_t* num_to_place);
    unsigned decode_num15(uint32_t bits, unsigned start, const uint32_t* dec, const uint32_t* pos);
    void short_lz15();
    void long_lz15();
    void huff_decode15();
    void get_flags15();
    void copy15(uint32_t distance, uint32_t length);

    // RAR 2.0 (unpack20.cpp).
    UnpackResult unpack20(bool solid, UnpackOutput& out);
    bool read_tables20();
    void read_last_tables20();
    uint8_t decode_audio20(int delta);
    void copy20(uint32_t length, uint32_t distance);

    // RAR 2.9 (unpack29.cpp).
    UnpackResult unpack29(bool solid, UnpackOutput& out);
    bool read_tables29();
    enum class BlockEnd : uint8_t { Continue, EndOfFile, Failed };
    BlockEnd read_end_of_block29();
    bool read_vm_code29();
    bool read_vm_code_ppm29();
    bool add_vm_code29(unsigned first_byte, const uint8_t* code, size_t length);
    void write_buffer29(UnpackOutput& out);
    void write_area29(uint32_t start, uint32_t end, UnpackOutput& out);
    void insert_old_dist(uint32_t distance);
    bool init_ppm29();
    int ppm_char29();
    void reset29();

    BitInput in_;
    std::vector<uint8_t> window_;
    uint32_t window_size_ = 0;
    uint32_t mask_ = 0;
    uint32_t unp_ptr_ = 0;
    uint32_t wr_ptr_ = 0;
    int64_t dest_left_ = 0;  // bytes the 1.5 and 2.0 loops still have to produce
    std::string failure_;       // set by a helper that met damaged data

    std::array<uint32_t, 4> old_dist_{};
    unsigned old_dist_ptr_ = 0;
    uint32_t last_dist_ = 0;
    uint32_t last_length_ = 0;
    unsigned last_version_ = 0;

    // RAR 1.5 state.
    std::array<uint16_t, 256> ch_set_{}, ch_set_a_{}, ch_set_b_{}, ch_set_c_{};
    std::array<uint8_t, 256> n_to_pl_{}, n_to_pl_b_{}, n_to_pl_c_{};
    uint32_t flag_buf_ = 0, avr_plc_ = 0, avr_plc_b_ = 0, avr_ln1_ = 0, avr_ln2_ = 0, avr_ln3_ = 0;
    uint32_t buf60_ = 0, num_huf_ = 0, st_mode_ = 0, l_count_ = 0, nhfb_ = 0, nlzb_ = 0, max_dist3_ = 0;
    int flags_cnt_ = 0;

    // RAR 2.0 state.
    struct AudioState {
        int k[5] = {0, 0, 0, 0, 0};
        int d1 = 0, d2 = 0, d3 = 0, d4 = 0;
        int last_delta = 0;
        uint32_t dif[11] = {};
        uint32_t byte_count = 0;
        int last_char = 0;
    };
    std::array<uint8_t, 1028> old_table20_{};
    std::array<AudioState, 4> audio_{};
    std::array<HuffmanTable, 4> audio_tables_;
    bool audio_block_ = false;
    unsigned channels_ = 1, cur_channel_ = 0;
    int channel_delta_ = 0;

    // Tables shared by 2.0 and 2.9.
    HuffmanTable ld_, dd_, ldd_, rd_, bd_;

    // RAR 2.9 state.
    std::array<uint8_t, 404> old_table29_{};
    bool tables_read_ = false;
    bool ppm_block_ = false;
    int ppm_esc_char_ = 2;
    uint32_t prev_low_dist_ = 0, low_dist_rep_ = 0;
    std::unique_ptr<PpmModel> ppm_;
    std::vector<std::unique_ptr<FilterProgram>> programs_;
    std::vector<uint32_t> old_filter_lengths_;
    std::vector<std::unique_ptr<PendingFilter>> stack_;
    unsigned last_filter_ = 0;
    uint64_t written29_ = 0;  // bytes of the current file handed to the filters' output
    std::vector<uint8_t> vm_memory_;
    uint64_t memory_limit_ = codecs::default_memory_ceiling();
};

}  // namespace containers::rar::v4
