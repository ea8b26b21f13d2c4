// Inputs the chunk codec tests compress: noise, text, x86 machine code and 16-bit sample tables (the
// material of delta matches).
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "testkit.hpp"

namespace relic_codec_test {

// The machine code of this test program (its .text section), repeated or cut to n bytes.
inline std::vector<uint8_t> x86_code(size_t n) {
    static const std::vector<uint8_t> text = [] {
        testkit::TempDir dir;
        auto out = dir / "text.bin";
        auto r = testkit::run("objcopy -O binary --only-section=.text /proc/" + std::to_string(getpid()) + "/exe " +
                              testkit::sh_quote(out.string()));
        if (r.exit_code != 0) return testkit::read_file("/proc/self/exe");
        return testkit::read_file(out);
    }();
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) v.insert(v.end(), text.begin(), text.begin() + std::min(text.size(), n - v.size()));
    return v;
}

// Little-endian 16-bit samples of two mixed tones, with 2- and 4-byte strides that delta matches find.
inline std::vector<uint8_t> pcm_samples(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i + 1 < n; i += 2) {
        double t = double(i / 2);
        auto s = int16_t(9000 * std::sin(t / 37.0) + 3000 * std::sin(t / 5.3));
        v[i] = uint8_t(s);
        v[i + 1] = uint8_t(uint16_t(s) >> 8);
    }
    return v;
}

struct Corpus {
    const char* name;
    std::vector<uint8_t> (*make)(size_t n);
};

inline const std::vector<Corpus>& corpora() {
    static const std::vector<Corpus> all = {
        {"random", [](size_t n) { return testkit::random_bytes(n, n); }},
        {"text", [](size_t n) { return testkit::text_bytes(n, n); }},
        {"x86", x86_code},
        {"pcm", pcm_samples},
    };
    return all;
}

}  // namespace relic_codec_test
