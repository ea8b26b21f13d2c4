/*
 * Creates a cabinet from the files among the gathered items. write_cab first refuses what the
 * format or the options rule out, then describe assigns each file to a folder and fixes its
 * record, and only after that is a staged output opened. copy_file then streams the files into the
 * CabinetWriter in the order describe used. The pairing depends on both passes picking the same
 * items, and the sizes in the tables are final before any data is read.
 */
#include "arkiv/backend/cab/create.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "arkiv/backend/common/output.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/stream_writer.hpp"

namespace arkiv::backend::cab {
namespace fs = std::filesystem;
using create::InputItem;

namespace {

Result<Compression> compression_for(const CreateOptions& options) {
    switch (options.method) {
        case Method::Automatic: return options.level == 0 ? Compression::None : Compression::Mszip;
        case Method::Store: return Compression::None;
        case Method::Deflate: return Compression::Mszip;
        default: return fail(Error::unsupported_method(fmt::format("{} in CAB", method_name(options.method))));
    }
}

// The cast matters where char is signed: a byte of 0x80 or more would be negative and pass as
// ASCII.
bool is_ascii(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

Result<FileRecord> file_record(const InputItem& item, uint16_t folder) {
    // A longer name is past the format's limit, and readers then reject the whole cabinet.
    if (item.name.size() > MAX_NAME_BYTES)
        return fail(Error::backend(fmt::format("CAB does not support names of 256 bytes or more: {}", item.name)));
    FileRecord f;
    f.name = item.name;
    std::replace(f.name.begin(), f.name.end(), '/', '\\');
    f.size = item.size;
    f.folder = folder;
    if (item.modified)
        if (auto dt = dos_date_time(item.modified->seconds)) std::tie(f.date, f.time) = *dt;
    auto attributes = create::entry_attributes(item);
    if (!attributes) return fail(attributes.error());
    // Read-only means no write bit for anyone: 0444 & 0222 is 0, while 0644 leaves 0200.
    if (((attributes->word >> 16) & 0222) == 0) f.attributes |= ATTRIBUTE_READ_ONLY;
    // Readers take a name without this bit in a code page.
    if (!is_ascii(f.name)) f.attributes |= ATTRIBUTE_NAME_IS_UTF8;
    return f;
}

}  // namespace

Result<Description> describe(std::span<const InputItem> items, Compression compression, const OpContext& ctx) {
    Description d;
    d.folders.push_back(compression);
    uint64_t folder_total = 0;
    for (const auto& item : items) {
        // Directories get no record and are dropped; with no files at all, the description is one
        // folder without files.
        if (item.kind != 0) continue;
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        if (item.size > MAX_FOLDER_BYTES) return fail(Error::limit_exceeded("CAB file size"));
        // A file stays whole in one folder. Files of 1,500,000,000 and 1,000,000,000 bytes
        // together exceed 2,147,450,880, so the second opens folder 1. As a single file fits, a
        // new folder starts only when the current one holds data.
        if (folder_total + item.size > MAX_FOLDER_BYTES) {
            d.folders.push_back(compression);
            folder_total = 0;
        }
        // Checked after a folder may have been added and before its index is narrowed, so the
        // index is at most 65,534 and fits 16 bits.
        if (d.files.size() == MAX_TABLE_ENTRIES || d.folders.size() > MAX_TABLE_ENTRIES)
            return fail(Error::limit_exceeded("CAB file count"));
        auto record = file_record(item, uint16_t(d.folders.size() - 1));
        if (!record) return fail(record.error());
        d.files.push_back(std::move(*record));
        folder_total += item.size;
    }
    return d;
}

namespace {

Result<void> copy_file(CabinetWriter& cab, const InputItem& item, uint64_t& running, const OpContext& ctx) {
    auto sink = cab.next_file();
    if (!sink) return fail(sink.error());
    if (!*sink) return fail(Error::backend("missing CAB file writer"));
    auto file = create::open_input_file(item.source);
    if (!file) return fail(Error::io(file.error()));
    codecs::io::FileReader reader(std::make_shared<const codecs::io::File>(std::move(*file)));
    auto copied = common::copy(reader, **sink, ctx, running);
    if (!copied) {
        // A limit the cabinet met travels inside the I/O error of its sink.
        if (copied.error().tag() == Error::Tag::Io)
            if (const Error* carried = Error::carried_by(copied.error().io_error())) return fail(*carried);
        return fail(copied.error());
    }
    // The tables already state the gathered size, and the offsets of later files in the folder
    // build on it, so a different length must fail the job.
    if (*copied != item.size) return fail(Error::backend(fmt::format("{} changed while compressing", item.source.string())));
    return {};
}

}  // namespace

Result<CreateSummary> write_cab(const fs::path& destination, std::span<const InputItem> items,
                                const CreateOptions& options, const OpContext& ctx) {
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    if (options.password || options.encrypt_names) return fail(Error::unsupported(Format::Cab, "encryption"));
    auto compression = compression_for(options);
    if (!compression) return fail(compression.error());
    if (std::any_of(items.begin(), items.end(), [](const InputItem& i) { return i.kind == 2; }))
        return fail(Error::unsupported(Format::Cab, "storing symbolic links"));
    auto description = describe(items, *compression, ctx);
    if (!description) return fail(description.error());
    // Stored sizes are known in advance, so this fails before any output exists. With MSZIP the
    // result is unknown until blocks are written, and the writer checks it then.
    if (*compression == Compression::None && stored_size(*description) > MAX_CABINET_BYTES)
        return fail(Error::limit_exceeded("CAB size"));

    std::vector<const InputItem*> files;
    uint64_t total = 0;
    for (const auto& item : items)
        if (item.kind == 0) {
            files.push_back(&item);
            total += item.size;
        }
    ctx.progress->set_total(total);

    auto staged = create::StagedOutput::create(destination, options.volumes());
    if (!staged) return fail(staged.error());
    uint64_t running = 0;
    auto committed = [&]() -> Result<create::Committed> {
        create::BufferedSeekWriter buffered(*staged->writer);
        // Level 0 gets here when Deflate was chosen by name, or with stored data, where it has no
        // effect; the clamp raises it to 1.
        auto cab = CabinetWriter::start(buffered, std::move(*description), std::clamp<int>(options.level, 1, 9),
                                        create::requested_threads(options, ctx));
        if (!cab) return fail(cab.error());
        for (const InputItem* item : files) {
            if (auto c = ctx.checkpoint(); !c) return fail(c.error());
            ctx.progress->set_entry(item->name);
            if (auto c = copy_file(**cab, *item, running, ctx); !c) return fail(c.error());
        }
        if (auto f = (*cab)->finish(); !f) return fail(f.error());
        // The cabinet's finish does not flush, so this must run before the staged writer is
        // released and the output committed.
        if (auto f = buffered.flush(); !f) return fail(Error::from_io(ctx, f.error()));
        staged->writer.reset();
        if (auto c = ctx.checkpoint(); !c) return fail(c.error());
        return std::move(staged->output).commit();
    }();
    if (!committed) return fail(committed.error());
    CreateSummary s;
    s.entries = files.size();
    s.bytes = running;
    s.size = committed->size;
    s.paths = std::move(committed->paths);
    return s;
}

}  // namespace arkiv::backend::cab
