// Archives written by the 7z writer from fuzzed entries read back to the same entries and data.
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "containers/sevenz/archive.hpp"
#include "containers/sevenz/writer.hpp"
#include "fuzz_target.hpp"

namespace sz = containers::sevenz;

namespace {

class MemoryOutput final : public sz::ArchiveOutput {
public:
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    // Overwrites from offset 0 without growing the vector, so at least data.size() bytes must have
    // been appended by write() before.
    codecs::io::IoResult<void> write_start(std::span<const uint8_t> data) override {
        std::copy(data.begin(), data.end(), bytes.begin());
        return {};
    }
    std::vector<uint8_t> bytes;
};

// The writer is given the entry; the data is kept beside it as the reference for the sizes and
// bytes read back.
struct PlannedSevenZEntry {
    sz::NewEntry entry;
    std::vector<uint8_t> data;
    bool new_block = false;
};

}  // namespace

FUZZ_TARGET(fuzz_sevenz_writer) {
    codecs::ByteCursor in({data, size}, "end");
    auto mode = in.u8();
    if (!mode) return 0;
    sz::CoderConfig config;
    const sz::CoderKind kinds[] = {sz::CoderKind::Copy, sz::CoderKind::Deflate, sz::CoderKind::Lzma,
                                   sz::CoderKind::Lzma2};
    config.kind = kinds[*mode & 3];
    config.options.level = 1;
    config.options.dictionary = 4096;
    // Bit 2 overrides the kind chosen by the low two bits: mode 5 first picks Deflate, then
    // becomes LZMA2 in 4096-byte chunks on two threads.
    if (*mode & 4) {
        config.kind = sz::CoderKind::Lzma2;
        config.chunk_size = 4096;
        config.threads = 2;
    }
    std::vector<PlannedSevenZEntry> planned;
    while (planned.size() < 64) {
        auto flags = in.u8();
        auto name_size = in.u8();
        if (!flags || !name_size) break;
        auto name = in.bytes(*name_size % 16);
        auto data_size = in.le16();
        if (!name || !data_size) break;
        // A declared size beyond the input is cut to what is left: 500 with 20 bytes remaining
        // takes 20, so the last entry is still used.
        auto bytes = in.bytes(std::min<size_t>(*data_size, in.remaining()));
        if (!bytes) break;
        PlannedSevenZEntry p;
        // Maps any byte to a lowercase letter, 27 to 'b' for example. Names may be empty or
        // repeat.
        for (uint8_t b : *name) p.entry.name += char('a' + b % 26);
        p.entry.has_data = (*flags & 1) != 0;
        // Data wins over the folder bit: flags 3 make a plain entry with data.
        p.entry.folder = !p.entry.has_data && (*flags & 2);
        if (*flags & 4) p.entry.modified = uint64_t(*data_size) * 1'000'003u;
        if (*flags & 8) p.entry.attributes = *flags;
        p.new_block = (*flags & 16) != 0;
        // An entry without data has consumed its bytes all the same, but keeps none, so its
        // expected size is 0.
        if (p.entry.has_data) p.data.assign(bytes->begin(), bytes->end());
        planned.push_back(std::move(p));
    }

    MemoryOutput out;
    auto writer = sz::Writer::start(out);
    fuzz_target::check(writer.has_value());
    // Data entries go into blocks in order, a flagged entry starting a new one; the others follow.
    std::vector<const PlannedSevenZEntry*> block;
    // Writes the collected entries as one block. The readers look up their data through the block,
    // so it is cleared only after add_block returns. An empty block is skipped, which lets the
    // very first entry carry the new-block flag.
    auto flush = [&] {
        if (block.empty()) return;
        std::vector<sz::NewEntry> entries;
        for (const auto* p : block) entries.push_back(p->entry);
        auto open = [&](size_t i) -> sz::Result<std::unique_ptr<codecs::io::Reader>> {
            return std::make_unique<codecs::io::MemoryReader>(std::span(block[i]->data));
        };
        fuzz_target::check(writer->add_block(std::move(entries), open, config).has_value());
        block.clear();
    };
    // The sequence expected in the archive, data entries first: a planned folder F, then files A
    // and B, are listed as A, B, F. The pointers stay valid because planned no longer changes.
    std::vector<const PlannedSevenZEntry*> order;
    for (const auto& p : planned)
        if (p.entry.has_data) {
            // Flushing before the push puts the flagged entry at the head of the new block.
            if (p.new_block) flush();
            block.push_back(&p);
            order.push_back(&p);
        }
    flush();
    for (const auto& p : planned)
        if (!p.entry.has_data) {
            writer->add_empty(p.entry);
            order.push_back(&p);
        }
    fuzz_target::check(writer->finish().has_value());

    codecs::io::MemoryReader archive(out.bytes);
    auto db = sz::read_archive(archive, {});
    fuzz_target::check(db.has_value());
    fuzz_target::check(db->entries.size() == order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const auto& e = db->entries[i];
        const auto& want = order[i]->entry;
        fuzz_target::check(e.name == want.name && e.has_data == want.has_data && e.folder == want.folder);
        fuzz_target::check(e.modified == want.modified && e.attributes == want.attributes);
        // Compared with the bytes kept, not the declared size, which may have been cut.
        fuzz_target::check(e.size == order[i]->data.size());
    }
    for (uint32_t b = 0; b < db->blocks.size(); ++b) {
        // The callback's entry number is used as an index into order, across all blocks rather
        // than within this one.
        auto decoded = sz::decode_block(archive, *db, b, {}, [&](uint32_t entry, codecs::io::Reader& r) -> sz::Result<sz::Step> {
            // One byte of room beyond the expected size exposes a reader that yields too much: for
            // 10 expected bytes, an overlong one fills 11 and fails the count check.
            std::vector<uint8_t> got(order[entry]->data.size() + 1);
            auto n = codecs::io::read_full(r, got);
            fuzz_target::check(n.has_value() && *n == order[entry]->data.size());
            fuzz_target::check(std::equal(order[entry]->data.begin(), order[entry]->data.end(), got.begin()));
            return sz::Step::Continue;
        });
        fuzz_target::check(decoded.has_value());
    }
    return 0;
}
