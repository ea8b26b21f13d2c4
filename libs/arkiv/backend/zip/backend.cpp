/*
 * Opens a ZIP archive and presents it as a Backend. open() gathers the disks into one input, and
 * ZipBackend::create() reads the entry list from it, fills in the archive info and keeps both with
 * the opened archive. open_entry() turns one entry into a stream: it first settles the password by
 * opening the entry until that succeeds, then stores that password in password_, from which the
 * next call starts. extract() and test() both pass the backend to extract_entries() and differ in
 * the extraction object they give it.
 */
#include "arkiv/backend/zip/backend.hpp"

#include <algorithm>
#include <set>

#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/zip/extract.hpp"
#include "arkiv/backend/zip/structures.hpp"
#include "arkiv/readers.hpp"
#include "containers/zip/names.hpp"

namespace arkiv::backend::zip {

namespace zf = containers::zip;

namespace {

// An opened entry known to be larger than this streams through an archive handle of its own; any
// other is decoded into memory.
constexpr uint64_t BUFFERED_ENTRY_LIMIT = 0x2000000;  // 32 MiB

// A decoded entry streamed straight from the archive; owns the archive copy it reads through.
class OwnedEntryReader final : public codecs::io::Reader {
public:
    // The inner reader must have been opened on this same archive object; moving the unique_ptr
    // leaves the object at its address, so the reader stays valid.
    OwnedEntryReader(std::unique_ptr<zf::Archive> archive, std::unique_ptr<codecs::io::Reader> inner)
        : archive_(std::move(archive)), inner_(std::move(inner)) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override { return inner_->read(out); }

private:
    std::unique_ptr<zf::Archive> archive_;
    // Declared after archive_ so that it is destroyed first, while the archive it reads through
    // still exists.
    std::unique_ptr<codecs::io::Reader> inner_;
};

}  // namespace

zf::OpenOptions open_options(const OpContext& ctx) { return zf::OpenOptions{ctx.memory_limit, ctx.thread_count()}; }

Result<std::unique_ptr<ZipBackend>> ZipBackend::create(ZipInput input, const std::filesystem::path& path, Format format,
                                                       const OpContext& ctx) {
    auto read = read_entries(input, path);
    if (!read) return fail(read.error());
    if (auto c = ctx.checkpoint(); !c) return fail(c.error());
    std::unique_ptr<ZipBackend> b(new ZipBackend(std::move(read->archive), std::move(input)));
    b->entries_ = std::move(read->entries);
    b->label_ = path.string();

    ArchiveInfo& info = b->info_;
    info.label = b->label_;
    // The set drops duplicates and sorts, so the joined text does not depend on entry order:
    // entries using B, A, B give "A, B".
    std::set<std::string> methods;
    for (const auto& e : b->entries_)
        if (e.method) methods.insert(*e.method);
    if (!methods.empty()) {
        std::string joined;
        for (const auto& m : methods) {
            if (!joined.empty()) joined += ", ";
            joined += m;
        }
        info.method = std::move(joined);
    }
    if (!read->comment.empty()) {
        info.comment = zf::utf8_lossy(read->comment);
    }
    // Asked of b->input_ because the parameter was moved into the backend above.
    info.packed_size = b->input_.packed_size();
    info.count_entries(b->entries_);
    info.volumes = b->input_.volume_count();
    info.format = format;
    return b;
}

Result<EntryStream> ZipBackend::open_entry(uint32_t index, const OpContext& ctx) {
    if (index >= entries_.size()) return fail(entry_index_out_of_range());
    const Entry entry = entries_[index];
    const bool encrypted = entry.encrypted();
    common::PasswordSupply passwords(ctx, label_, password_);
    if (encrypted && !passwords.current() && !passwords.ask(entry.name)) return fail(Error::password_required());
    const auto options = open_options(ctx);
    // Evaluated again for each opening, since ask() may have changed the current password;
    // unencrypted entries get null even when a password is remembered.
    const auto password_for = [&]() -> const codecs::SecureBytes* {
        return encrypted && passwords.current() ? &passwords.current()->secure() : nullptr;
    };
    // The probe's reader is dropped at once: the loop only finds a password the entry opens with.
    // Only a wrong password leads to another question; any other error ends the call.
    for (;;) {
        auto probe = archive_.open_file(index, password_for(), options);
        if (probe) break;
        if (probe.error().kind() != zf::Error::Kind::WrongPassword) return fail(map_error(probe.error()));
        if (!passwords.ask(entry.name)) return fail(passwords.give_up());
    }
    password_ = passwords.current();

    // An entry of exactly 32 MiB, or one with no recorded size, still takes the in-memory path
    // below.
    if (entry.size && *entry.size > BUFFERED_ENTRY_LIMIT) {
        auto own = std::make_unique<zf::Archive>(archive_);
        auto reader = own->open_file(index, password_for(), options);
        if (!reader) return fail(map_error(reader.error()));
        return EntryStream(std::make_unique<OwnedEntryReader>(std::move(own), std::move(*reader)));
    }
    auto reader = archive_.open_file(index, password_for(), options);
    if (!reader) return fail(map_error(reader.error()));
    std::vector<uint8_t> bytes;
    // The recorded size is at most 32 MiB here, which bounds this reservation; without one nothing
    // is reserved and the buffer grows as data arrives.
    bytes.reserve(size_t(entry.size.value_or(0)));
    codecs::io::VectorWriter sink;
    sink.bytes = std::move(bytes);
    if (auto r = codecs::io::copy_all(**reader, sink); !r) {
        // When the archive cannot check this entry's password, a successful opening proves nothing
        // about it, so a decoding failure is reported as a wrong password.
        if (encrypted && !archive_.checks_password(index)) return fail(Error::wrong_password());
        return fail(Error::io(r.error()));
    }
    return EntryStream(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(sink.bytes)));
}

Result<ExtractSummary> ZipBackend::extract(const ExtractRequest& request, const OpContext& ctx) {
    std::error_code ec;
    // A directory that already exists is no error here.
    std::filesystem::create_directories(request.destination, ec);
    if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
    auto extraction = common::Extraction::create(request, ctx, info_.packed_size);
    if (auto r = extract_entries(*this, request.selection, extraction, ctx); !r) return fail(r.error());
    return extraction.finish();
}

Result<TestSummary> ZipBackend::test(const std::optional<std::vector<uint32_t>>& selection, const OpContext& ctx) {
    auto extraction = common::Extraction::create_test(ctx);
    if (auto r = extract_entries(*this, selection, extraction, ctx); !r) return fail(r.error());
    return extraction.test_summary();
}

Result<std::unique_ptr<Backend>> open(const ArchiveSource& source, const Detection& d, const OpContext& ctx) {
    // A ZIP split set is read through its rebuilt directory, which the disks give and the source does not.
    auto input = open_disks(source.opened_path(), d.volumes);
    if (!input) return fail(input.error());
    auto b = ZipBackend::create(std::move(*input), source.opened_path(), d.format, ctx);
    if (!b) return fail(b.error());
    return std::unique_ptr<Backend>(std::move(*b));
}

}  // namespace arkiv::backend::zip
