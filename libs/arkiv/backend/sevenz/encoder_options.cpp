/*
 * Translates creation options into one coder configuration: it maps the method and level to coder
 * parameters, decides whether LZMA2 input is cut into chunks, and then trims the thread count to a
 * memory ceiling. The memory estimate depends on the chunk size, so chunking has to be settled
 * before the ceiling is applied. Encryption is added last and independently of the method. Callers
 * with a tighter budget can lower the threads of a finished configuration further.
 */
#include "arkiv/backend/sevenz/encoder_options.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "arkiv/pool.hpp"
#include "codecs/decoder.hpp"
#include "containers/sevenz/archive.hpp"
#include "containers/sevenz/lzma2_pieces.hpp"

namespace arkiv::backend::sevenz {
namespace sz = containers::sevenz;

namespace {

// Requested dictionaries are clamped to 4 KiB up to 1 GiB, which also makes the narrowing to 32
// bits lossless.
constexpr uint64_t MIN_DICTIONARY = 4096;
constexpr uint64_t MAX_DICTIONARY = uint64_t(1) << 30;
// Indexed by level 0 to 9, like the preset table below; encoder_options caps the level at 9 before
// using either.
constexpr std::array<uint32_t, 10> PPMD_ORDERS = {3, 4, 4, 5, 5, 6, 8, 16, 24, 32};
// The dictionaries of the LZMA presets 0..9.
constexpr std::array<uint64_t, 10> PRESET_DICTIONARIES = {256 << 10, 1 << 20, 2 << 20, 4 << 20, 4 << 20,
                                                          8 << 20,   8 << 20, 16 << 20, 32 << 20, 64 << 20};

// Gives the pool the plain function form that the coder configuration takes, so the container code
// can run its chunks there.
void parallel_on_pool(uint32_t threads, size_t count, const std::function<void(size_t, size_t)>& body) {
    pool::for_each_piece(threads, count, body);
}

}  // namespace

// An estimate that cannot be made counts as UINT64_MAX, which fails the ceiling check in
// encoder_options and leaves fit_threads with one thread. Methods other than LZMA, LZMA2 and PPMd
// report 0 and so are not bounded by memory.
uint64_t encoder_memory(const sz::CoderConfig& config) {
    switch (config.kind) {
        case sz::CoderKind::Lzma:
        case sz::CoderKind::Lzma2: {
            if (config.kind == sz::CoderKind::Lzma2 && config.chunk_size > 0)
                return sz::lzma2_pieces_memory(config.options, config.chunk_size, 1).value_or(UINT64_MAX);
            const auto method = config.kind == sz::CoderKind::Lzma ? codecs::Method::Lzma : codecs::Method::Lzma2;
            return codecs::encoder_memory(method, config.options).value_or(UINT64_MAX);
        }
        case sz::CoderKind::Ppmd: return config.options.ppmd_memory;
        default: return 0;
    }
}

void fit_threads(sz::CoderConfig& config, uint64_t budget) {
    // A chunk size of 0 means the coder does not cut its input, so there is no thread count to
    // lower.
    if (config.chunk_size == 0) return;
    const uint64_t need = std::max<uint64_t>(encoder_memory(config), 1);
    // A budget of 1000 with 300 per thread allows 3 threads, and a budget of 100 still leaves 1.
    // The count is never raised above what the configuration already had.
    config.threads = uint32_t(std::clamp<uint64_t>(budget / need, 1, std::max<uint32_t>(config.threads, 1)));
}

Result<sz::CoderConfig> encoder_options(const CreateOptions& options, uint32_t threads, bool multi_threaded) {
    return encoder_options(options, threads, multi_threaded, codecs::default_memory_ceiling());
}

Result<sz::CoderConfig> encoder_options(const CreateOptions& options, uint32_t threads, bool multi_threaded,
                                        uint64_t ceiling) {
    const uint32_t level = std::min<uint32_t>(options.level, 9);
    sz::CoderConfig config;
    config.options.level = int(level);
    Method method = options.method;
    // Automatic means no compression at level 0 and LZMA2 at every other level.
    if (method == Method::Automatic) method = level == 0 ? Method::Store : Method::Lzma2;
    switch (method) {
        case Method::Store: config.kind = sz::CoderKind::Copy; break;
        case Method::Deflate: config.kind = sz::CoderKind::Deflate; break;
        case Method::Bzip2:
            config.kind = sz::CoderKind::Bzip2;
            // The bzip2 coder gets levels 1 to 9, so level 0 is raised to 1.
            config.options.level = int(std::clamp<uint32_t>(level, 1, 9));
            break;
        case Method::Lzma:
        case Method::Lzma2:
            config.kind = method == Method::Lzma ? sz::CoderKind::Lzma : sz::CoderKind::Lzma2;
            if (options.dictionary)
                config.options.dictionary = uint32_t(std::clamp(*options.dictionary, MIN_DICTIONARY, MAX_DICTIONARY));
            if (options.nice_length) config.options.nice_length = std::clamp<uint32_t>(*options.nice_length, 8, 273);
            break;
        case Method::Ppmd:
            config.kind = sz::CoderKind::Ppmd;
            config.options.ppmd_order = PPMD_ORDERS[level];
            // Doubles with each level: 512 KiB at 0, 16 MiB at 5, 256 MiB at 9.
            config.options.ppmd_memory = (512u << 10) << level;
            break;
        case Method::Zstd:
            config.kind = sz::CoderKind::Zstd;
            // Level 0 gives 1, level 3 gives 6, and levels 5 and up all give 9.
            config.options.level = int(std::clamp<uint32_t>(2 * level, 1, 9));
            break;
        default: return fail(Error::unsupported_method(fmt::format("{} in 7z", method_name(method))));
    }

    if (config.kind == sz::CoderKind::Lzma2 && multi_threaded && threads > 1) {
        const uint64_t preset = PRESET_DICTIONARIES[level];
        const uint64_t dictionary = config.options.dictionary.value_or(preset);
        // A nonzero solid block size sets the chunk. Otherwise it is 4 MiB for dictionaries up to
        // 1 MiB and four times the dictionary above that, so level 5 with its 8 MiB preset gets 32
        // MiB.
        uint64_t chunk = options.solid_block && *options.solid_block > 0 ? *options.solid_block
                         : dictionary <= (1u << 20)                     ? uint64_t(4) << 20
                                                                        : 4 * dictionary;
        // The chunk never falls below the level's preset dictionary: a solid block size of 1 MiB
        // at level 9 is raised to 64 MiB.
        config.chunk_size = std::max(chunk, preset);
        config.threads = threads;
        config.parallel = parallel_on_pool;
    }

    // Every LZMA thread holds an encoder of about 11.5 times its dictionary (plus its chunk when
    // chunked): only as many threads as fit under the ceiling, and none when one does not.
    if (config.kind == sz::CoderKind::Lzma || config.kind == sz::CoderKind::Lzma2) {
        const uint64_t need = encoder_memory(config);
        // Passing this check means that the division below gives at least 1, so a chunked coder
        // always keeps a thread.
        if (need > ceiling) return fail(Error::limit_exceeded("codec memory"));
        if (config.chunk_size > 0) config.threads = uint32_t(std::min<uint64_t>(config.threads, ceiling / need));
    }

    if (options.password) {
        auto parameters = codecs::sevenz_aes::fresh_parameters();
        if (!parameters) return fail(Error::backend(parameters.error().display()));
        // Each call draws new parameters, so two configurations built from the same options do not
        // share them. Stored data is encrypted as well, since this step does not look at the
        // method.
        config.encryption = sz::Encryption{sz::password_form(options.password->bytes()), std::move(*parameters)};
    }
    return config;
}

}  // namespace arkiv::backend::sevenz
