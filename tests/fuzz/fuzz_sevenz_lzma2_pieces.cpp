// The LZMA2 stream decoded a piece per thread against the same stream decoded in one go: the same
// error, and the same bytes as far as both got. Input: the LZMA2 properties byte, the unpacked size
// (32-bit little-endian), then the packed stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "codecs/decoder.hpp"
#include "containers/sevenz/lzma2_piece_reader.hpp"
#include "fuzz_target.hpp"

namespace {

struct Decoded {
    std::vector<uint8_t> bytes;
    std::string error;
};

Decoded read_all(codecs::io::Reader& r) {
    Decoded d;
    std::vector<uint8_t> buf(40000);
    for (;;) {
        auto n = r.read(buf);
        if (!n) {
            d.error = codecs::Error::from_io(n.error()).display();
            return d;
        }
        if (*n == 0) return d;
        d.bytes.insert(d.bytes.end(), buf.begin(), buf.begin() + std::ptrdiff_t(*n));
    }
}

void on_threads(uint32_t threads, size_t, const std::function<void(size_t, size_t)>& body) {
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < threads; ++t) pool.emplace_back([&body, t] { body(t, t + 1); });
    for (auto& t : pool) t.join();
}

}  // namespace

FUZZ_TARGET(fuzz_sevenz_lzma2_pieces) {
    if (size < 5) return 0;
    codecs::DecoderOptions options;
    options.properties = {uint8_t(std::min<uint8_t>(data[0], 16))};  // dictionaries up to 256 KiB
    options.unpacked_size = (uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24) % (16u << 20);
    options.memory_limit = 64u << 20;
    const std::span packed(data + 5, size - 5);
    auto sequential = codecs::make_decoder(codecs::Method::Lzma2, std::make_unique<codecs::io::MemoryReader>(packed), options);
    if (!sequential) return 0;
    const Decoded expected = read_all(**sequential);
    auto pieces = containers::sevenz::make_lzma2_piece_reader(std::make_unique<codecs::io::MemoryReader>(packed), options, 3,
                                                              on_threads);
    const Decoded got = read_all(*pieces);
    const size_t common = std::min(got.bytes.size(), expected.bytes.size());
    if (got.error != expected.error) __builtin_trap();
    if (expected.error.empty() && got.bytes.size() != expected.bytes.size()) __builtin_trap();
    if (!std::equal(got.bytes.begin(), got.bytes.begin() + std::ptrdiff_t(common), expected.bytes.begin())) __builtin_trap();
    return 0;
}
