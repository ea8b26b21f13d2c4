#include "containers/sevenz/lzma2_stored.hpp"

#include <algorithm>
#include <bit>

namespace containers::sevenz {

namespace {

constexpr size_t STORED_CHUNK = 1 << 16;  // the most an LZMA2 stored chunk holds
constexpr size_t SCRATCH = 1 << 17;       // the probe's output is counted, not kept

int window_log_for(uint64_t dictionary) {
    const int log = int(std::bit_width(std::max<uint64_t>(dictionary, 1)) - 1);
    return std::clamp(log, 10, 27);
}

}  // namespace

IncompressibleProbe::IncompressibleProbe(uint64_t dictionary)
    : context_(ZSTD_createCCtx()), window_log_(window_log_for(dictionary)) {}

IncompressibleProbe::~IncompressibleProbe() { ZSTD_freeCCtx(context_); }

uint64_t IncompressibleProbe::memory(uint64_t dictionary) {
    // The streaming window and its block buffers, the long-distance tables and the scratch output.
    return (uint64_t(1) << window_log_for(dictionary)) + (4u << 20);
}

bool IncompressibleProbe::incompressible(std::span<const uint8_t> input) {
    if (!context_ || input.empty()) return false;
    ZSTD_CCtx_reset(context_, ZSTD_reset_session_and_parameters);
    if (ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog, window_log_)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(context_, ZSTD_c_enableLongDistanceMatching, 1)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context_, input.size())))
        return false;
    scratch_.resize(SCRATCH);
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    uint64_t produced = 0;
    const uint64_t worth = input.size() - input.size() / 256;
    for (;;) {
        ZSTD_outBuffer out{scratch_.data(), scratch_.size(), 0};
        const size_t left = ZSTD_compressStream2(context_, &out, &in, ZSTD_e_end);
        if (ZSTD_isError(left)) return false;
        produced += out.pos;
        // Once past the mark the answer is known; the rest need not be compressed.
        if (produced >= worth) return true;
        if (left == 0) return false;
    }
}

void stored_piece(std::span<const uint8_t> input, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(input.size() + 3 * (input.size() / STORED_CHUNK + 1));
    bool first = true;
    while (!input.empty()) {
        const size_t n = std::min(input.size(), STORED_CHUNK);
        out.push_back(first ? 0x01 : 0x02);  // stored, with / without a dictionary reset
        out.push_back(uint8_t((n - 1) >> 8));
        out.push_back(uint8_t(n - 1));
        out.insert(out.end(), input.begin(), input.begin() + std::ptrdiff_t(n));
        input = input.subspan(n);
        first = false;
    }
}

}  // namespace containers::sevenz
