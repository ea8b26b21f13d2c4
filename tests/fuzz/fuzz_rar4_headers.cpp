// RAR 1.3 and 1.5-4 archives from arbitrary bytes: open, list, read the comment and walk every
// entry into a discard writer, with and without a password.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/io.hpp"
#include "containers/rar/family.hpp"
#include "fuzz_target.hpp"

// Byte 0 gives only the password switch, in its low bit; the bytes after it are copied into a
// reader the source owns. Building the source, finding the signature and opening the archive each
// end the run quietly on failure, so the comment and the extraction only ever run on an archive
// that opened. A RAR 5 signature ends the run too.
FUZZ_TARGET(fuzz_rar4_headers) {
    if (size < 1) return 0;
    bool with_password = data[0] & 1;
    auto reader = std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>(data + 1, data + size));
    auto source = containers::rar::Source::from_reader(std::move(reader));
    if (!source) return 0;
    auto sig = containers::rar::find_signature(**source);
    if (!sig || sig->family == containers::rar::Family::Rar5) return 0;
    containers::rar::Options options;
    options.memory_limit = 64u << 20;
    if (with_password) options.password = codecs::secure_bytes("password");
    auto archive = containers::rar::open(*source, *sig, options);
    if (!archive) return 0;
    (void)(*archive)->comment(options);
    auto sink = containers::rar::discard_writer();
    (void)(*archive)->extract(options, [&](size_t, const containers::rar::FileRecord&)
                                           -> containers::rar::Result<containers::rar::Selection> {
        // Each entry offered is accepted, and they all share the one discarding sink.
        return containers::rar::Selection::extract(sink);
    });
    return 0;
}
