// `arkiv-tool codec`: runs one of the legacy whole-buffer decoders over a file, for tests and
// benchmarks of decoders whose format readers come later.
//   codec wim METHOD CHUNK_BITS SIZE IN OUT | codec efi NP SIZE IN OUT | codec lznt1 UNIT_SIZE IN OUT
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "codecs/io.hpp"
#include "commands.hpp"
#include "relic/codec/lznt1.hpp"
#include "relic/codec/lzh.hpp"
#include "relic/codec/wim_chunk.hpp"

namespace arkiv_tool {

namespace {

constexpr const char* CODEC_USAGE =
    "usage: arkiv-tool codec wim METHOD CHUNK_BITS SIZE IN OUT | efi NP SIZE IN OUT | lznt1 UNIT_SIZE IN OUT\n";
// NTFS units are 16 clusters of at most 4 KiB.
constexpr uint64_t MAX_LZNT1_UNIT = 65536;

// Accepts only a whole decimal number: "12k" stops at the k and is refused, as are an empty text
// and a value beyond 64 bits.
std::optional<uint64_t> number(const std::string& text) {
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

int io_failure(const std::string& path, const codecs::io::IoError& e) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), e.display().c_str());
    return 1;
}

// The result is checked before the output file is created, so a failed decode leaves an existing
// file at that path untouched.
int decoded(const relic::Result<std::vector<uint8_t>>& result, const std::string& out_path) {
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().display().c_str());
        return 1;
    }
    auto file = codecs::io::File::create(out_path);
    if (!file) return io_failure(out_path, file.error());
    if (auto w = file->write_all(*result); !w) return io_failure(out_path, w.error());
    return 0;
}

}  // namespace

int cmd_codec(const Options& o) {
    const auto& a = o.positional;
    auto usage = [] {
        std::fputs(CODEC_USAGE, stderr);
        return 2;
    };
    // The first positional is the word codec itself, the second names the decoder.
    if (a.size() < 2) return usage();
    const std::string& which = a[1];
    // The count covers both words, the numbers and the two paths: wim has 2 + 3 + 2 = 7. An
    // unknown decoder gives 0 and ends in the usage text.
    const size_t arity = which == "wim" ? 7 : which == "efi" ? 6 : which == "lznt1" ? 5 : 0;
    if (arity == 0 || a.size() != arity) return usage();
    std::vector<std::optional<uint64_t>> n;
    // The numbers lie between the decoder's name and the two paths; for wim, i runs from 2 to 4
    // and n holds METHOD, CHUNK_BITS and SIZE in that order.
    for (size_t i = 2; i < arity - 2; ++i) n.push_back(number(a[i]));
    for (const auto& v : n) {
        if (!v) return usage();
    }
    const std::string& in_path = a[arity - 2];
    const std::string& out_path = a[arity - 1];

    auto in_file = codecs::io::File::open_read(in_path);
    if (!in_file) return io_failure(in_path, in_file.error());
    auto in_size = in_file->size();
    if (!in_size) return io_failure(in_path, in_size.error());
    std::vector<uint8_t> input(*in_size);
    if (auto r = in_file->pread_exact(input, 0); !r) return io_failure(in_path, r.error());

    relic::Result<std::vector<uint8_t>> result;
    if (which == "wim") {
        // Checked before the casts below, where 4294967296 would become 0. The input has been read
        // by now, so a missing input file gives status 1 even when a number is out of range too.
        if (*n[0] > UINT32_MAX || *n[1] > UINT32_MAX) return usage();
        // This decoder fills a buffer of the caller's size, while the other two return their own.
        std::vector<uint8_t> out(*n[2]);
        auto r = relic::codec::decompress_wim_chunk(uint32_t(*n[0]), uint32_t(*n[1]), input, out);
        if (r) result = std::move(out);
        else result = std::unexpected(r.error());
    } else if (which == "efi") {
        if (*n[0] > 31) return usage();
        result = relic::codec::lzh::decompress(input, *n[1], uint32_t(*n[0]));
    } else {
        if (*n[0] > MAX_LZNT1_UNIT) return usage();
        result = relic::codec::lznt1::decompress(input, *n[0]);
    }
    return decoded(result, out_path);
}

}  // namespace arkiv_tool
