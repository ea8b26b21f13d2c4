#include "arkiv/backend/zip/update.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "arkiv/archive.hpp"
#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/zip/backend.hpp"
#include "arkiv/backend/zip/create.hpp"
#include "arkiv/backend/zip/listing.hpp"
#include "arkiv/backend/zip/source.hpp"
#include "arkiv/backend/zip/structures.hpp"
#include "arkiv/create/counting.hpp"
#include "arkiv/create/sink.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/tempfile.hpp"
#include "arkiv/update/output.hpp"
#include "arkiv/update/raw_copy.hpp"
#include "codecs/bytes.hpp"
#include "codecs/try.hpp"
#include "containers/zip/archive.hpp"
#include "containers/zip/writer.hpp"

namespace arkiv::backend::zip {
namespace fs = std::filesystem;
namespace zf = containers::zip;
using codecs::io::File;

namespace {

constexpr size_t MAX_NAME = 0xFFFF;
constexpr size_t MAX_DESCRIPTOR = 24;

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

bool is_ascii(std::span<const uint8_t> name) {
    return std::all_of(name.begin(), name.end(), [](uint8_t c) { return c < 0x80; });
}

// An extra area without its Info-ZIP Unicode path fields, which would otherwise give a renamed
// entry its old name back in the readers that prefer them. Fields that do not fit whole are dropped.
std::vector<uint8_t> without_unicode_path(std::span<const uint8_t> extra) {
    std::vector<uint8_t> out;
    out.reserve(extra.size());
    zf::for_each_extra(extra, [&](const zf::ExtraField& f) {
        if (f.id == zf::EXTRA_UNICODE_PATH) return;
        codecs::put_le16(out, f.id);
        codecs::put_le16(out, uint16_t(f.data.size()));
        out.insert(out.end(), f.data.begin(), f.data.end());
    });
    return out;
}

bool has_zip64_field(std::span<const uint8_t> extra) {
    bool found = false;
    zf::for_each_extra(extra, [&](const zf::ExtraField& f) { found = found || f.id == zf::EXTRA_ZIP64; });
    return found;
}

// The central record as stored, or with the Unicode path field taken out of its extra area.
CentralRecord record_for_rename(const CentralRecord& record) {
    const size_t end = size_t(std::min<uint64_t>(record.extra_end, record.raw.size()));
    const size_t start = size_t(std::min<uint64_t>(record.extra_start, end));
    CentralRecord r = record;
    auto extra = without_unicode_path(std::span(record.raw).subspan(start, end - start));
    r.raw.assign(record.raw.begin(), record.raw.begin() + ptrdiff_t(start));
    r.raw.insert(r.raw.end(), extra.begin(), extra.end());
    r.raw.insert(r.raw.end(), record.raw.begin() + ptrdiff_t(end), record.raw.end());
    r.extra_end = start + extra.size();
    return r;
}

// The length of the data descriptor in `after` (the bytes that follow an entry's data): with or
// without its signature (told apart by where the CRC-32 stands), with 8-byte sizes when the entry is
// in ZIP64 form.
size_t descriptor_length(std::span<const uint8_t> after, uint32_t crc, bool zip64) {
    bool signature = after.size() >= 4 && codecs::le32(after.data()) == zf::SIG_DESCRIPTOR;
    if (signature && after.size() >= 8 && codecs::le32(after.data() + 4) != crc && codecs::le32(after.data()) == crc)
        signature = false;
    const size_t length = (signature ? 4 : 0) + 4 + (zip64 ? 16 : 8);
    return std::min(length, after.size());
}

struct Copier {
    const File& source;
    uint64_t source_size;
    File& out;
    create::BufferedSeekWriter& buffered;
    const create::ReadCounting& counting;
    const OpContext& ctx;

    Result<void> write(std::span<const uint8_t> bytes) {
        if (auto w = buffered.write(bytes); !w) return fail(Error::from_io(ctx, w.error()));
        return {};
    }

    // An entry whose local header stays as it is goes out byte for byte, and such entries that
    // neighbour each other in the old archive are copied as one run: one copy_file_range for a whole
    // stretch of small files instead of a call (and a header write) for each.
    uint64_t run_start = 0, run_end = 0;  // the pending run in `source`
    uint64_t run_out = 0;                 // where it lands in the output

    Result<void> flush_run() {
        if (run_end == run_start) return {};
        ZK_CHECK(update::copy_raw(source, run_start, run_end - run_start, out, counting, ctx));
        run_start = run_end = 0;
        return {};
    }

    // Copies one entry under `name` and gives its new central header. What is left in a run is
    // written by flush_run().
    Result<std::vector<uint8_t>> copy(const CentralRecord& stored, std::span<const uint8_t> name, bool renamed) {
        std::array<uint8_t, zf::LOCAL_FIXED> fixed{};
        if (stored.local_header_offset > source_size || !source.pread_exact(fixed, stored.local_header_offset))
            return fail(Error::corrupt("bad local header"));
        if (codecs::le32(fixed.data()) != zf::SIG_LOCAL) return fail(Error::corrupt("bad local header"));
        const size_t old_name = codecs::le16(&fixed[26]), old_extra = codecs::le16(&fixed[28]);
        std::vector<uint8_t> variable(old_name + old_extra);
        if (!source.pread_exact(variable, stored.local_header_offset + zf::LOCAL_FIXED))
            return fail(Error::unexpected_end());
        std::span<const uint8_t> extra = std::span(variable).subspan(old_name);
        const bool zip64 = has_zip64_field(extra) || stored.compressed_size >= MAX32 || stored.uncompressed_size >= MAX32;
        const uint64_t data = stored.local_header_offset + zf::LOCAL_FIXED + old_name + old_extra;
        const uint32_t crc = codecs::le32(stored.raw.data() + 16);
        size_t descriptor = 0;
        std::array<uint8_t, MAX_DESCRIPTOR> after{};
        if (stored.flags & zf::FLAG_DESCRIPTOR) {
            auto got = source.pread(after, data + stored.compressed_size);
            if (!got) return fail(Error::from_io(ctx, got.error()));
            descriptor = descriptor_length(std::span(after).first(*got), crc, zip64);
        }

        const bool verbatim = !renamed && std::ranges::equal(std::span(variable).first(old_name), name);
        if (verbatim) {
            const uint64_t start = stored.local_header_offset, end = data + stored.compressed_size + descriptor;
            if (run_end == run_start || start != run_end) {
                ZK_CHECK(flush_run());
                auto position = buffered.position();  // writes out what is buffered
                if (!position) return fail(Error::from_io(ctx, position.error()));
                run_start = start;
                run_out = *position;
            }
            run_end = end;
            return write_central_header(stored, name, run_out + (start - run_start));
        }

        ZK_CHECK(flush_run());
        auto position = buffered.position();  // writes out what is buffered
        if (!position) return fail(Error::from_io(ctx, position.error()));
        std::vector<uint8_t> cleaned;
        const bool utf8 = renamed && !is_ascii(name);
        if (renamed) {
            cleaned = without_unicode_path(extra);
            extra = cleaned;
        }
        codecs::set_le16(&fixed[26], uint16_t(name.size()));
        codecs::set_le16(&fixed[28], uint16_t(extra.size()));
        if (utf8) codecs::set_le16(&fixed[6], uint16_t(codecs::le16(&fixed[6]) | zf::FLAG_UTF8));
        ZK_CHECK(write(fixed));
        ZK_CHECK(write(name));
        ZK_CHECK(write(extra));
        if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
        ZK_CHECK(update::copy_raw(source, data, stored.compressed_size, out, counting, ctx));
        ZK_CHECK(write(std::span(after).first(descriptor)));
        auto central = write_central_header(renamed ? record_for_rename(stored) : stored, name, *position);
        if (utf8) codecs::set_le16(&central[8], uint16_t(codecs::le16(&central[8]) | zf::FLAG_UTF8));
        return central;
    }
};

// The old archive's central records, read from its own bytes.
Result<std::pair<EndRecord, std::vector<CentralRecord>>> read_records(const File& file, uint64_t size) {
    int second = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (second < 0) return fail(Error::io(codecs::io::IoError::from_errno(errno)));
    codecs::io::FileReader reader(std::make_shared<const File>(second));
    ZK_TRY(end, find_end_record(reader));
    if (end.directory_offset > size || end.directory_size > size - end.directory_offset)
        return fail(Error::corrupt("truncated central directory"));
    std::vector<uint8_t> bytes(size_t(end.directory_size));
    if (auto r = file.pread_exact(bytes, end.directory_offset); !r) return fail(Error::io(r.error()));
    ZK_TRY(records, read_central_directory(bytes, end.entry_count));
    return std::pair{std::move(end), std::move(records)};
}

// Bytes in front of the first entry are a self-extractor's stub (or something else that a rewrite
// starting at offset 0 would lose).
bool has_prefix(const ReadEntries& read, std::span<const CentralRecord> records, const EndRecord& end) {
    if (read.archive.directory().shift != 0) return true;
    if (records.empty()) return end.directory_offset != 0 && end.position > end.directory_offset;
    uint64_t first = UINT64_MAX;
    for (const auto& r : records) first = std::min(first, r.local_header_offset);
    return first != 0;
}

// The compressed new items as a ZIP of their own in an unnamed file of the archive's folder.
Result<File> compress_new_items(const fs::path& folder, std::span<const create::InputItem> items,
                                const CreateOptions& options, const OpContext& ctx, ItemsWritten& written) {
    auto scratch = update::scratch_file(folder);
    if (!scratch) return fail(Error::io(scratch.error()));
    int second = ::fcntl(scratch->fd(), F_DUPFD_CLOEXEC, 0);
    if (second < 0) return fail(Error::io(codecs::io::IoError::from_errno(errno)));
    create::FileSeekWriter sink{File(second)};
    create::BufferedSeekWriter buffered(sink);
    zf::ZipWriter writer(buffered);
    ZK_TRY(w, write_items(writer, items, options, ctx));
    written = w;
    ZK_CHECK(finish_writer(writer, {}, ctx));
    if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
    return std::move(*scratch);
}

// The password of the files kept: asked for until an answer reads the smallest encrypted file whole
// (its check value, then its CRC-32 or authentication code), so that what is added never goes under
// a password the archive's own files do not share.
Result<Password> archive_password(zf::Archive& archive, std::span<const Entry> entries, const std::string& label,
                                  const OpContext& ctx) {
    std::optional<uint32_t> probe;
    for (const auto& e : entries)
        if (e.encrypted() && e.kind == EntryKind::File &&
            (!probe || e.packed_size.value_or(0) < entries[*probe].packed_size.value_or(0)))
            probe = e.index;
    if (!probe) return fail(Error::password_required());
    common::PasswordSupply passwords(ctx, label, std::nullopt);
    while (passwords.ask()) {
        auto reader = archive.open_file(*probe, &passwords.current()->secure(), open_options(ctx));
        if (!reader) {
            if (reader.error().kind() == zf::Error::Kind::WrongPassword) continue;
            return fail(map_error(reader.error()));
        }
        codecs::io::CountingWriter discard;
        auto read = codecs::io::copy_all(**reader, discard);
        if (read) return *passwords.take();
        // Past the AES verifier a failure is damage; past ZipCrypto's check byte, most likely a
        // wrong password that the byte let through.
        if (archive.checks_password(*probe)) return fail(Error::from_io(ctx, read.error()));
    }
    return fail(passwords.give_up());
}

}  // namespace

Result<CreateSummary> update_zip(const fs::path& path, std::vector<update::UpdateOp> changes, CreateOptions options,
                                 const OpContext& ctx) {
    ZK_CHECK(ctx.checkpoint());
    ZK_TRY(detection, volume::detect(path));
    // One file written for a set would leave the other members behind, to be read as wrong data.
    if (detection.volumes && detection.volumes->members.size() >= 2)
        return fail(Error::unsupported(Format::Zip, "updating multi-volume archives"));
    ZK_TRY(locked, update::LockedArchive::open(path));
    ZK_TRY(input, open_disks(path, detection.volumes));
    ZK_TRY(read, read_entries(input, path));
    ZK_TRY(directory, read_records(locked.file(), locked.size()));
    auto& [end, records] = directory;
    if (has_prefix(read, records, end)) return fail(Error::unsupported(Format::Zip, "updating self-extracting archives"));

    update::UpdatePlan plan = update::plan(read.entries, changes, options.update_mode);
    CreateOptions o = options.clone();
    const std::vector<uint8_t> comment =
        o.comment ? std::vector<uint8_t>(o.comment->begin(), o.comment->end()) : read.comment;
    if (auto c = zf::check_comment(comment); !c) return fail(map_error(c.error()));
    for (const auto& [index, name] : plan.renames)
        if (plan.kept(index) && name.size() + 1 > MAX_NAME) return fail(Error::backend("name too long"));
    for (const auto& item : plan.adds)
        if (item.name.size() + 1 > MAX_NAME) return fail(Error::backend("name too long"));
    if (!plan.adds.empty()) {
        ZK_CHECK(zip_method(o));
        const bool encrypted = std::any_of(read.entries.begin(), read.entries.end(), [](const Entry& e) { return e.encrypted(); });
        if (!o.password && encrypted) {
            // New files beside encrypted ones are encrypted too; without a password nothing is written.
            ZK_TRY(password, archive_password(read.archive, read.entries, path.string(), ctx));
            o.password = std::move(password);
        }
    }

    uint64_t total = 0;
    // What the copy moves: the kept entries' data (their headers add a little) and the new items.
    for (const auto& entry : read.entries)
        if (plan.kept(entry.index) && entry.index < records.size()) total += records[entry.index].compressed_size;
    for (const auto& item : plan.adds) total += item.size;
    ctx.progress->set_total(total);
    const auto counting = create::ReadCounting::for_job(ctx);

    ZK_TRY(out, update::temp_file_beside(path));
    create::BufferedSeekWriter buffered(out.writer());
    Copier copier{locked.file(), locked.size(), out.file(), buffered, counting, ctx};
    std::vector<uint8_t> central;
    uint64_t count = 0;  // central headers written
    for (const auto& entry : read.entries) {
        if (!plan.kept(entry.index)) continue;
        ZK_CHECK(ctx.checkpoint());
        if (entry.index >= records.size()) return fail(Error::corrupt("central directory mismatch"));
        const CentralRecord& record = records[entry.index];
        std::string new_name;
        if (const std::string* renamed = plan.renamed(entry.index)) new_name = *renamed + (entry.is_folder() ? "/" : "");
        const bool renamed = plan.renamed(entry.index) != nullptr;
        ZK_TRY(header, copier.copy(record, renamed ? bytes_of(new_name) : std::span<const uint8_t>(record.name), renamed));
        central.insert(central.end(), header.begin(), header.end());
        ++count;
    }
    ZK_CHECK(copier.flush_run());
    const uint64_t kept = count;

    ItemsWritten added;
    if (!plan.adds.empty()) {
        ZK_TRY(scratch, compress_new_items(create::parent_folder(path), plan.adds, o, ctx, added));
        ZK_TRY(scratch_size, [&]() -> Result<uint64_t> {
            auto s = scratch.size();
            if (!s) return fail(Error::io(s.error()));
            return *s;
        }());
        ZK_TRY(scratch_directory, read_records(scratch, scratch_size));
        // The new entries are complete once compressed: their copy neither reports nor stops.
        const OpContext quiet{std::nullopt, std::nullopt, std::make_shared<NoProgress>(), ctx.prompter,
                              std::make_shared<Control>()};
        const create::ReadCounting uncounted = create::ReadCounting::for_job(quiet);
        Copier from_scratch{scratch, scratch_size, out.file(), buffered, uncounted, quiet};
        for (const auto& record : scratch_directory.second) {
            ZK_TRY(header, from_scratch.copy(record, record.name, false));
            central.insert(central.end(), header.begin(), header.end());
            ++count;
        }
        ZK_CHECK(from_scratch.flush_run());
    }

    ZK_TRY(directory_offset, [&]() -> Result<uint64_t> {
        auto p = buffered.position();
        if (!p) return fail(Error::from_io(ctx, p.error()));
        return *p;
    }());
    if (auto w = buffered.write(central); !w) return fail(Error::from_io(ctx, w.error()));
    if (auto w = write_end_records(buffered, count, directory_offset, central.size(), comment); !w)
        return fail(Error::from_io(ctx, w.error()));
    if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
    ZK_TRY(size, std::move(out).commit(path, locked.permissions()));

    CreateSummary summary;
    summary.paths = {path};
    summary.entries = kept + added.entries;
    summary.bytes = added.bytes;
    summary.size = size;
    return summary;
}

}  // namespace arkiv::backend::zip
