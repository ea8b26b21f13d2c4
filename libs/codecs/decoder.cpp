/*
 * Turns a method and its options into a reader that gives decoded bytes. make_decoder first asks
 * decoder_memory for the need and compares it with effective_memory_limit, and only then hands the
 * input to the constructor for that method. With a known unpacked size the result is wrapped in a
 * SizedReader. The input belongs to make_decoder from the call on, so a refused request destroys
 * it too.
 */
#include "codecs/decoder.hpp"

#include <unistd.h>

#include <algorithm>

#include "codecs/decoder_parts.hpp"
#include "codecs/pull_input.hpp"

namespace codecs {

namespace {

// Copy decodes nothing: bytes and errors of the inner reader pass through unchanged.
class CopyReader final : public io::Reader {
public:
    explicit CopyReader(std::unique_ptr<io::Reader> inner) : inner_(std::move(inner)) {}
    io::IoResult<size_t> read(std::span<uint8_t> out) override { return inner_->read(out); }

private:
    std::unique_ptr<io::Reader> inner_;
};

bool is_branch_filter(Method m) {
    switch (m) {
        case Method::BcjX86: case Method::BcjPpc: case Method::BcjIa64: case Method::BcjArm:
        case Method::BcjArmThumb: case Method::BcjArm64: case Method::BcjSparc: case Method::BcjRiscv: return true;
        default: return false;
    }
}

}  // namespace

const char* method_name(Method m) {
    switch (m) {
        case Method::Copy: return "Copy";
        case Method::Deflate: return "Deflate";
        case Method::Deflate64: return "Deflate64";
        case Method::BZip2: return "BZip2";
        case Method::Lzma: return "LZMA";
        case Method::Lzma2: return "LZMA2";
        case Method::Xz: return "XZ";
        case Method::Lzip: return "lzip";
        case Method::Zstd: return "Zstandard";
        case Method::Brotli: return "Brotli";
        case Method::Lz4: return "LZ4";
        case Method::PpmdH: return "PPMd H";
        case Method::PpmdI: return "PPMd I";
        case Method::BcjX86: return "BCJ x86";
        case Method::BcjPpc: return "BCJ PowerPC";
        case Method::BcjIa64: return "BCJ IA64";
        case Method::BcjArm: return "BCJ ARM";
        case Method::BcjArmThumb: return "BCJ ARM Thumb";
        case Method::BcjArm64: return "BCJ ARM64";
        case Method::BcjSparc: return "BCJ SPARC";
        case Method::BcjRiscv: return "BCJ RISC-V";
        case Method::Delta: return "Delta";
    }
    // Reached only by a value outside the enumerators, as each of them has a case above.
    return "unknown";
}

uint64_t default_memory_ceiling() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 when it can't tell; the ceiling is then 2 GiB. Otherwise 4194304 pages of
    // 4096 bytes (16 GiB) give 8 GiB.
    if (pages <= 0 || page <= 0) return uint64_t(1) << 31;
    return uint64_t(pages) * uint64_t(page) / 2;
}

uint64_t effective_memory_limit(const DecoderOptions& options) {
    // Presence decides, not the value: a limit of 0 is a real limit and not the default.
    return options.memory_limit ? *options.memory_limit : default_memory_ceiling();
}

Result<uint64_t> decoder_memory(Method method, const DecoderOptions& options) {
    switch (method) {
        case Method::Lzma: case Method::Lzma2: case Method::Xz: case Method::Lzip:
            return detail::liblzma_memory(method, options);
        // 128 KiB, of which the decoder's window takes 64 KiB.
        case Method::Deflate64: return uint64_t(1) << 17;
        case Method::PpmdH: return detail::ppmd_h_memory(options);
        default: return uint64_t(1) << 18;  // stream buffers and small tables
    }
}

Result<std::unique_ptr<io::Reader>> make_decoder(Method method, std::unique_ptr<io::Reader> input,
                                                 const DecoderOptions& options) {
    auto need = decoder_memory(method, options);
    if (!need) return fail(need.error());
    // A need equal to the limit passes. The flat figures count as well, so a limit under 256 KiB
    // refuses even Copy.
    if (*need > effective_memory_limit(options)) return fail(Error::codec_memory());

    // Starts as an error, so a method that no case below assigns ends as unsupported and not as a
    // null reader.
    Result<detail::ReaderPtr> made = fail(Error::unsupported(method_name(method)));
    switch (method) {
        case Method::Copy: made = std::make_unique<CopyReader>(std::move(input)); break;
        case Method::Deflate: made = detail::make_inflate(std::move(input)); break;
        case Method::Deflate64: made = detail::make_deflate64(std::move(input)); break;
        case Method::BZip2: made = detail::make_bzip2(std::move(input), options); break;
        case Method::Zstd: made = detail::make_zstd(std::move(input), options); break;
        case Method::Brotli: made = detail::make_brotli(std::move(input)); break;
        case Method::Lz4: made = detail::make_lz4(std::move(input)); break;
        case Method::PpmdH: made = detail::make_ppmd_h_decoder(std::move(input), options); break;
        case Method::PpmdI: made = detail::make_ppmd_i_decoder(std::move(input), options); break;
        case Method::BcjRiscv: made = detail::make_riscv(std::move(input), options); break;
        default:
            // BcjRiscv is a branch filter too, but its own case above takes it before this test.
            if (is_branch_filter(method) || method == Method::Delta || method == Method::Lzma || method == Method::Lzma2 ||
                method == Method::Xz || method == Method::Lzip)
                made = detail::make_liblzma(method, std::move(input), options);
            break;
    }
    // An error must leave here, before *made is used below.
    if (!made) return made;
    if (options.unpacked_size) return std::make_unique<detail::SizedReader>(std::move(*made), *options.unpacked_size);
    return made;
}

}  // namespace codecs
