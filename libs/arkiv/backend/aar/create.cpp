/*
 * Turns a list of gathered items into one Apple Archive at a staged destination. write_aar drives
 * the work: for each item it cleans the name, has header_record build the record in memory, writes
 * it, and for a file with content lets copy_data read the bytes in right behind it. Everything
 * passes through one PayloadWriter, so records and data must be written in strict sequence, and
 * finish must succeed before the output is committed. A failure on the way leaves the lambda
 * before the commit.
 */
#include "arkiv/backend/aar/create.hpp"

#include <algorithm>
#include <array>

#include "arkiv/backend/aar/payload_writer.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/stream_writer.hpp"
#include "codecs/bytes.hpp"

namespace arkiv::backend::aar {
namespace fs = std::filesystem;
using create::InputItem;

namespace {

constexpr size_t MAX_STRING = 0xFFFF;         // a 16-bit length
constexpr size_t MAX_FIELDS = 0xFFFF - 6;     // the record's 16-bit size holds its 6-byte prefix too
// DATB carries a 32-bit size, so a file of 4,294,967,295 bytes still uses it and one of
// 4,294,967,296 takes DATC.
constexpr uint64_t DATB_LIMIT = uint64_t(1) << 32;
constexpr size_t COPY_CHUNK = 1 << 20;

// Backslashes become slashes, then slashes at both ends are cut: "\a/b/" turns into "/a/b/", where
// first is 1 and last is 3, so "a/b" is returned. A name of slashes alone gives an empty path,
// which write_aar skips.
std::string archive_path(std::string_view name) {
    std::string path(name);
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) return {};
    const size_t last = path.find_last_not_of('/');
    return path.substr(first, last - first + 1);
}

void put_key(std::vector<uint8_t>& out, const char (&key)[5]) { out.insert(out.end(), key, key + 4); }

// The length is cut to 16 bits here without a check, so callers compare the text with MAX_STRING
// first.
void put_string(std::vector<uint8_t>& out, const char (&key)[5], std::string_view text) {
    put_key(out, key);
    codecs::put_le16(out, uint16_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// Reads straight into the payload writer's room, so file data is copied once on its way to a block.
Result<void> copy_data(PayloadWriter& payload, const InputItem& item, const create::ReadCounting& counting,
                       const OpContext& ctx) {
    auto file = create::open_input_file(item.source);
    if (!file) return fail(Error::io(file.error()));
    codecs::io::FileReader inner(std::make_shared<const codecs::io::File>(std::move(*file)));
    // Bytes past the gathered size are never read: the record already holds the size.
    create::BoundedCountingReader reader(inner, item.size, counting);
    for (uint64_t remaining = item.size; remaining;) {
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        const auto space = write_space(payload);
        // The smaller value is taken in 64 bits before the cast, so a large remainder is not
        // truncated where size_t is 32 bits wide.
        const size_t want = std::min(size_t(std::min<uint64_t>(remaining, COPY_CHUNK)), space.size());
        auto got = reader.read(space.first(want));
        // Nothing was committed, so the retry gets the same room and the same remaining count.
        if (!got && got.error().kind() == codecs::io::IoKind::Interrupted) continue;
        if (!got) return fail(Error::from_io(ctx, got.error()));
        // The file ended before its gathered size; going on would make a reader take the next
        // record as file data.
        if (*got == 0) return fail(Error::unexpected_end());
        if (auto w = commit(payload, *got); !w) return fail(Error::from_io(ctx, w.error()));
        remaining -= *got;
    }
    return {};
}

}  // namespace

Result<std::vector<uint8_t>> header_record(const InputItem& item, std::string_view path,
                                           const create::EntryAttributes& attributes) {
    if (path.size() > MAX_STRING) return fail(Error::limit_exceeded("Apple Archive entry path too long"));
    // The two zeros hold the place of the record size, which is set once all fields are in.
    std::vector<uint8_t> r = {'A', 'A', '0', '1', 0, 0};
    put_key(r, "TYP1");
    r.push_back(item.kind == 1 ? 'D' : item.kind == 2 ? 'L' : 'F');
    put_string(r, "PATP", path);
    if (item.kind == 2) {
        const std::string& target = attributes.link_target.value_or(std::string());
        if (target.size() > MAX_STRING) return fail(Error::limit_exceeded("Apple Archive symlink target too long"));
        put_string(r, "LNKP", target);
    }
    put_key(r, "MOD2");
    // The mode sits in the upper 16 bits of the word; the mask keeps its permission, set-id and
    // sticky bits and drops the file type. Links get 0777 whatever the word says.
    codecs::put_le16(r, uint16_t(item.kind == 2 ? 0777 : (attributes.word >> 16) & 07777));
    // Timestamps are already floored: a time before 1970 has negative seconds and positive nanoseconds.
    if (item.modified) {
        if (item.modified->nanoseconds) {
            put_key(r, "MTMT");
            codecs::put_le64(r, uint64_t(item.modified->seconds));
            codecs::put_le32(r, item.modified->nanoseconds);
        } else {
            put_key(r, "MTMS");
            codecs::put_le64(r, uint64_t(item.modified->seconds));
        }
    }
    if (item.kind == 0) {
        if (item.size < DATB_LIMIT) {
            put_key(r, "DATB");
            codecs::put_le32(r, uint32_t(item.size));
        } else {
            put_key(r, "DATC");
            codecs::put_le64(r, item.size);
        }
    }
    if (r.size() - 6 > MAX_FIELDS) return fail(Error::limit_exceeded("Apple Archive header too large"));
    codecs::set_le16(r.data() + 4, uint16_t(r.size()));
    return r;
}

Result<CreateSummary> write_aar(const fs::path& destination, std::span<const InputItem> items,
                                const CreateOptions& options, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    uint64_t total = 0;
    for (const auto& item : items)
        if (item.kind != 1 && item.kind != 2) total += item.size;
    ctx.progress->set_total(total);
    auto staged = create::StagedOutput::create(destination, options.volumes());
    if (!staged) return fail(staged.error());
    const auto counting = create::ReadCounting::for_job(ctx);
    CreateSummary s;
    auto committed = [&]() -> Result<create::Committed> {
        // Declared before the payload writer and so destroyed after it: on an early return the
        // payload writer's destructor still waits for batches that write into this buffer.
        create::BufferedSeekWriter buffered(*staged->writer);
        PayloadWriter payload(buffered, options.level > 0 ? PayloadWriter::Mode::Compressing : PayloadWriter::Mode::Plain,
                              create::requested_threads(options, ctx));
        for (const auto& item : items) {
            if (auto c = ctx.checkpoint(); !c) return fail(c.error());
            const std::string path = archive_path(item.name);
            if (path.empty()) continue;
            ctx.progress->set_entry(item.name);
            auto attributes = create::entry_attributes(item);
            if (!attributes) return fail(attributes.error());
            auto record = header_record(item, path, *attributes);
            if (!record) return fail(record.error());
            if (auto w = write(payload, *record); !w) return fail(Error::from_io(ctx, w.error()));
            if (item.kind == 0 && item.size > 0)
                if (auto c = copy_data(payload, item, counting, ctx); !c) return fail(c.error());
            ++s.entries;
        }
        if (s.entries == 0) {
            // An archive with no entry still holds one record, of type "M".
            static constexpr std::array<uint8_t, 11> EMPTY = {'A', 'A', '0', '1', 11, 0, 'T', 'Y', 'P', '1', 'M'};
            if (auto w = write(payload, EMPTY); !w) return fail(Error::from_io(ctx, w.error()));
        }
        // Pending blocks and the buffer go out here, while the staged writer still exists; only
        // then is it released and the output committed.
        if (auto f = finish(payload); !f) return fail(Error::from_io(ctx, f.error()));
        staged->writer.reset();
        return std::move(staged->output).commit();
    }();
    if (!committed) return fail(committed.error());
    s.bytes = counting.counter->total();
    s.size = committed->size;
    s.paths = std::move(committed->paths);
    return s;
}

}  // namespace arkiv::backend::aar
