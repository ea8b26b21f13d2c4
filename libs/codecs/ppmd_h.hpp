// PPMd variant H: the context model with its sub-allocator, driven by a pluggable range coder.
//
// 7z streams (method 03 04 01, properties: order byte and model size u32 LE) use it with the 7z range
// coder (ppmd_h_range.hpp, decoded through Model::decode); make_decoder(Method::PpmdH) and
// make_encoder(Method::PpmdH) wrap that.
//
// RAR 3.x PPM blocks and stand-alone .pmd files (ppmd_stream.hpp) use this same model with the
// carry-less range coder of ppmd_carryless.hpp. The RAR decoder:
//   1. reads the coder's bytes from its bit input;
//   2. on a block header with the reset flag calls Model::create(memory from the header, MiB << 20)
//      once per size change (checking the size against its memory limit first) and
//      Model::restart(max order from the header);
//   3. reads symbols with decode_symbol(); RAR's escape character and its LZ switching are handled by
//      the RAR decoder on top of the symbols, the model knows nothing of them.
// A negative result of decode_symbol() is the end of the stream (-1, the order -1 escape) or a
// damaged stream (-2); the caller maps both.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "codecs/error.hpp"

namespace codecs::ppmd_h {

constexpr unsigned MIN_ORDER = 2;
constexpr unsigned MAX_ORDER = 64;
constexpr uint32_t MIN_MEMORY = 1u << 11;
constexpr uint32_t MAX_MEMORY = 0xFFFFFFFFu - 12 * 3;

class RangeDecoder {
public:
    virtual ~RangeDecoder() = default;
    virtual uint32_t get_threshold(uint32_t total) = 0;
    virtual void decode(uint32_t start, uint32_t size) = 0;
    virtual uint32_t decode_bit(uint32_t size0, uint32_t total) = 0;
};

class SevenZipRangeDecoder;  // ppmd_h_range.hpp

class RangeEncoder {
public:
    virtual ~RangeEncoder() = default;
    virtual void encode(uint32_t start, uint32_t size, uint32_t total) = 0;
    // Binary contexts: size0 out of 1 << 14.
    virtual void encode_bit_0(uint32_t size0) = 0;
    virtual void encode_bit_1(uint32_t size0) = 0;
};

// The 7z properties: order 2..64 and a model size of MIN_MEMORY..MAX_MEMORY.
struct Properties {
    unsigned order = 6;
    uint32_t memory = 16u << 20;
    static Result<Properties> parse(std::span<const uint8_t> bytes);
};

class Model {
public:
    // Bytes allocated beyond the model size (alignment and the allocator's sentinel unit).
    static constexpr uint64_t OVERHEAD = 4 + 12 + sizeof(void*);
    // Allocates the model's memory; LimitExceeded "codec memory" when the allocation fails.
    static Result<std::unique_ptr<Model>> create(uint32_t memory);
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    void restart(unsigned max_order);
    // A byte, -1 for the end marker, -2 for data no encoder produces.
    int decode_symbol(RangeDecoder& rc);
    // Symbols into out until it is full, the end marker (end -1), data no encoder produces (end -2)
    // or a failure of rc (end 0, rc.failed() set; the symbol being decoded is dropped).
    struct Decoded {
        size_t count = 0;
        int end = 0;
    };
    Decoded decode(SevenZipRangeDecoder& rc, std::span<uint8_t> out);
    // A byte, or -1 to write the end marker.
    void encode_symbol(RangeEncoder& rc, int symbol);

    struct State;
    struct Impl;

private:
    explicit Model(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace codecs::ppmd_h
