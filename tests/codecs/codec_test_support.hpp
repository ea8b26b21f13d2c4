// Helpers the codec tests share: decoding whole buffers and encoding them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/decoder.hpp"
#include "codecs/encoder.hpp"

namespace codecs_test {

// The input is taken by value and moved into the reader that the decoder owns, so a temporary may
// be passed. The result is all or nothing: output written before a failure is dropped.
inline codecs::Result<std::vector<uint8_t>> decode_all(codecs::Method m, std::vector<uint8_t> packed,
                                                       const codecs::DecoderOptions& options = {}) {
    auto d = codecs::make_decoder(m, std::make_unique<codecs::io::OwnedMemoryReader>(std::move(packed)), options);
    if (!d) return std::unexpected(d.error());
    codecs::io::VectorWriter out;
    auto n = codecs::io::copy_all(**d, out);
    // Errors met while reading arrive as I/O errors; converting them back lets tests check the
    // codec's own kind.
    if (!n) return std::unexpected(codecs::Error::from_io(n.error()));
    return out.bytes;
}

// A test-name-safe form of the method's name.
inline std::string test_name(codecs::Method m) {
    std::string out;
    for (const char* p = codecs::method_name(m); *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) out += *p;
    return out;
}

struct Encoded {
    std::vector<uint8_t> bytes;
    // What a decoder must be given besides the stream; tests copy it into DecoderOptions.
    std::vector<uint8_t> properties;
};

// Writes in uneven pieces so that encoders see calls of many sizes.
inline Encoded encode_all(codecs::Method m, const std::vector<uint8_t>& data, const codecs::EncoderOptions& options = {}) {
    // Declared before the encoder, which writes into it, so that it is destroyed after it.
    codecs::io::VectorWriter out;
    auto e = codecs::make_encoder(m, out, options);
    EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().display());
    if (!e) return {};
    // Pieces of 1, 10, 37, 118 bytes and so on, the last cut to fit. Empty data goes straight to
    // finish.
    size_t pos = 0, step = 1;
    while (pos < data.size()) {
        const size_t n = std::min(step, data.size() - pos);
        EXPECT_TRUE((*e)->write({data.data() + pos, n}).has_value());
        pos += n;
        step = step * 3 + 7;
    }
    // Must come before the result is read: encoders may hold back output until then.
    EXPECT_TRUE((*e)->finish().has_value());
    return {out.bytes, (*e)->properties()};
}

}  // namespace codecs_test
