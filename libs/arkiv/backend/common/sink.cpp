/*
 * Carries an extraction or a test from entry to entry and keeps its totals. For each entry
 * begin_entry gives the reader an output to write into, and complete_entry takes it back, flushes
 * it, sets time and permissions through the still open descriptor, and closes it. Problems of one
 * entry are recorded and the run can go on, while a reached limit or a cancelled checkpoint comes
 * back as an error. The output files share one written-bytes counter, so the size limit covers
 * them together. finish comes last, because files made later would change the folder times it
 * sets.
 */
#include "arkiv/backend/common/sink.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>

#include "arkiv/backend/common/beneath.hpp"

namespace arkiv::backend::common {

namespace fs = std::filesystem;

namespace {

// The bytes as UTF-8, every maximal invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const uint8_t> in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        uint8_t b = in[i];
        size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        size_t good = len ? 1 : 0;
        for (size_t k = 1; k < len && i + k < in.size(); ++k) {
            uint8_t c = in[i + k];
            uint8_t lo = 0x80, hi = 0xBF;
            if (k == 1) {
                // The second byte has a narrower range after four lead bytes: E0 and F0 would
                // otherwise allow overlong forms, ED surrogates, and F4 values above U+10FFFF.
                if (b == 0xE0) lo = 0xA0;
                else if (b == 0xED) hi = 0x9F;
                else if (b == 0xF0) lo = 0x90;
                else if (b == 0xF4) hi = 0x8F;
            }
            if (c < lo || c > hi) break;
            ++good;
        }
        if (len && good == len) {
            out.append(reinterpret_cast<const char*>(in.data() + i), len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // For E2 82 41 two bytes are good, so one U+FFFD replaces both and decoding goes on at
            // 41. A byte that cannot start a sequence has good 0 and is stepped over alone, so the
            // loop always advances.
            i += std::max<size_t>(good, 1);
        }
    }
    return out;
}

// The sizes added are those the archive declares, so a plain sum could wrap past zero and fall
// under the limit; UINT64_MAX stays above any smaller limit.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The modification time only, the access time left as it is; errors ignored.
void set_modified_through(int fd, Timestamp time) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(time.seconds), long(time.nanoseconds)}};
    (void)::futimens(fd, times);
}

// The permission bits a finished file gets, or none when they are left as created.
std::optional<mode_t> restored_mode(const ExtractRequest& request, const Entry& entry) {
    // Gated on the entry having a mode (not on its encrypted flag); only the nine permission bits,
    // never setuid, setgid or sticky.
    if (!request.restore_attributes || !entry.unix_mode || (*entry.unix_mode & 0777) == 0) return std::nullopt;
    return mode_t(*entry.unix_mode & 0777);
}

// The process's file mode creation mask, read without changing it (umask() would, for a moment, for
// every thread); none where the system does not tell it.
std::optional<mode_t> creation_mask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return std::nullopt;
    std::optional<mode_t> mask;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        unsigned value = 0;
        // A line "Umask: 0022" gives 022; the blank in the format also matches a tab after the
        // colon, and %o reads octal.
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = mode_t(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

}  // namespace

// No selection means all entries. A chosen folder brings in what lies below it at any depth,
// matched by name: "a/" picks "a/x" and "a/b/y" but not "ab", because the prefix is compared with
// its slash.
std::vector<bool> expand_selection(const std::optional<std::vector<uint32_t>>& selection,
                                   std::span<const Entry> entries) {
    if (!selection) return std::vector<bool>(entries.size(), true);
    std::vector<uint32_t> picked;
    for (uint32_t index : *selection) {
        if (index >= entries.size()) continue;
        picked.push_back(index);
        const Entry& e = entries[index];
        if (!e.is_folder()) continue;
        std::string_view name = e.name;
        while (!name.empty() && name.back() == '/') name.remove_suffix(1);
        std::string prefix = std::string(name) + '/';
        for (size_t j = 0; j < entries.size(); ++j)
            if (entries[j].name.starts_with(prefix)) picked.push_back(uint32_t(j));
    }
    std::sort(picked.begin(), picked.end());
    picked.erase(std::unique(picked.begin(), picked.end()), picked.end());
    std::vector<bool> flags(entries.size(), false);
    for (uint32_t index : picked) flags[index] = true;
    return flags;
}

// The request and the context are kept as pointers and must outlive the sink. The policy is a
// copy, since an "All" answer changes it for the rest of the run.
ExtractSink::ExtractSink(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size)
    : request_(&request), ctx_(&ctx), packed_size_(packed_size), policy_(request.overwrite),
      root_(Beneath::open(request.destination)), creation_mask_(creation_mask()) {
    budget_.max_unpacked_size = request.max_unpacked_size;
}

ExtractSink ExtractSink::create(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size) {
    return ExtractSink(request, ctx, packed_size);
}

ExtractSink::ExtractSink(ExtractSink&&) noexcept = default;
ExtractSink& ExtractSink::operator=(ExtractSink&&) noexcept = default;
ExtractSink::~ExtractSink() = default;

void ExtractSink::record_failure(std::string entry_name, std::string message) {
    summary_.failures.push_back({std::move(entry_name), std::move(message)});
}

// Call it once per entry, as each call adds to the totals. An entry counts before it is known
// whether it will be written, and one without a declared size adds 0 bytes.
Result<void> ExtractSink::check_limits(const Entry& entry) {
    if (entry.is_folder()) return {};
    declared_total_ = saturating_add(declared_total_, entry.size.value_or(0));
    entry_count_ += 1;
    const auto& r = *request_;
    if (r.max_unpacked_size && declared_total_ > *r.max_unpacked_size) return fail(Error::limit_exceeded("unpacked size"));
    if (r.max_entries && entry_count_ > *r.max_entries) return fail(Error::limit_exceeded("entry count"));
    // The division drops the remainder: 1099 bytes from 100 packed give 10 and pass a limit of 10,
    // 1100 give 11 and fail. A packed size of 0 turns the check off and avoids dividing by zero.
    if (packed_size_ != 0 && r.max_ratio && declared_total_ / packed_size_ > *r.max_ratio)
        return fail(Error::limit_exceeded("compression ratio"));
    return {};
}

namespace {

using CreateFile = codecs::io::IoResult<codecs::io::File> (*)(const codecs::io::File&, const std::string&, mode_t);

// The file at path made by create (create_new or create_exclusive) in its folder, the folder and
// its parents made as needed.
codecs::io::IoResult<codecs::io::File> create_beneath(const Beneath& root, const fs::path& path, mode_t mode,
                                                      CreateFile create) {
    auto at = root.locate(path, true);
    if (!at) return std::unexpected(at.error());
    auto file = create(*at->folder, at->leaf, mode);
    if (file || file.error().os_error() != ENOENT) return file;
    // The folder kept open from an earlier entry was removed: walk to it again.
    root.forget_reached();
    at = root.locate(path, true);
    if (!at) return std::unexpected(at.error());
    return create(*at->folder, at->leaf, mode);
}

}  // namespace

// An empty result is no error: the entry was a folder, was skipped or had its failure recorded,
// and there is nothing to write.
Result<std::optional<OutputFile>> ExtractSink::open_output(const Entry& entry) {
    using Out = std::optional<OutputFile>;
    ctx_->progress->set_entry(entry.name);
    if (auto c = ctx_->checkpoint(); !c) return fail(std::move(c.error()));

    if (entry.is_folder()) {
        auto path = placed_output_path(*this, entry);
        if (!path) return Out();
        auto parts = root_->components_of(*path);
        auto made = parts ? root_->open_folder(*parts, true)
                          : codecs::io::io_fail(codecs::io::IoKind::InvalidInput, "path outside the destination");
        if (!made) {
            record_failure(entry.name, made.error().display());
            return Out();
        }
        summary_.folders += 1;
        // Not set now, since files made in the folder later would change its modification time
        // again; finish sets it.
        if (entry.modified) folder_times_.push_back({std::move(*path), *entry.modified});
        return Out();
    }

    // The limits come before the file is created, so an entry that breaks one leaves nothing on
    // the disk.
    if (auto l = check_limits(entry); !l) return fail(std::move(l.error()));
    auto path = placed_output_path(*this, entry);
    if (!path) return Out();
    // Made with the permissions it is to have, so that finish_file seldom needs to set them again.
    const mode_t mode = restored_mode(*request_, entry).value_or(0666);
    // The name is normally free, so the file is made before anything there is looked at, and the
    // existing-file rules are asked only when the name is taken: one lookup a file instead of two.
    auto file = create_beneath(*root_, *path, mode, create_new);
    // The path comes back unchanged for an overwrite or with a new name; if the second creation
    // fails too, that is recorded without asking again.
    if (!file && file.error().os_error() == EEXIST) {
        auto decided = existing_output_path(*this, entry, std::move(*path));
        if (!decided) return fail(std::move(decided.error()));
        if (!*decided) return Out();
        path = std::move(**decided);
        file = create_beneath(*root_, *path, mode, create_exclusive);
    }
    if (!file) {
        record_failure(entry.name, file.error().display());
        return Out();
    }
    // The copy of budget_ points to the same counter and flag, so bytes written to any output
    // count for the whole run.
    return Out(OutputFile(budget_, std::move(*file), std::move(*path), root_));
}

namespace {

// Why a finished file is not safely on the disk, or none: flushed through its own descriptor when
// asked, and as long as the archive says.
std::optional<std::string> make_durable(const Entry& entry, int fd, Durability durability) {
    if (fd < 0) return std::string("the file could not be flushed to the disk");
    // Only EachFile waits for the disk; fsync can report a write error that the writes themselves
    // did not.
    if (durability == Durability::EachFile) {
        int r;
        do r = ::fsync(fd);
        while (r != 0 && errno == EINTR);
        if (r != 0) return codecs::io::IoError::from_errno(errno).display();
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0) return codecs::io::IoError::from_errno(errno).display();
    if (entry.size && uint64_t(st.st_size) != *entry.size) return std::string("the file on the disk is not as long as the archive says");
    return std::nullopt;
}

}  // namespace

// Expects every byte to be flushed already: a later write would change the modification time set
// here and escape the length check. With a negative open_fd, time and permissions are set by path
// instead.
void ExtractSink::finish_file(const Entry& entry, const fs::path& path, std::optional<std::string> failure,
                              int open_fd) {
    if (failure) {
        if (!request_->keep_broken) root_->remove_file(path);
        record_failure(entry.name, std::move(*failure));
        return;
    }
    if (request_->durability != Durability::None) {
        if (auto why = make_durable(entry, open_fd, request_->durability)) {
            if (!request_->keep_broken) root_->remove_file(path);
            record_failure(entry.name, std::move(*why));
            return;
        }
    }
    if (request_->restore_times && entry.modified) {
        if (open_fd >= 0) set_modified_through(open_fd, *entry.modified);
        else root_->set_modified(path, *entry.modified);
    }
    // With mask 022, a mode of 0775 shares the bit 020 with it, so the file was made as 0755 and
    // needs fchmod; 0644 shares none and the call is saved. An unknown mask means always setting
    // it.
    if (auto mode = restored_mode(*request_, entry)) {
        // open_output created the file with these bits: only those the umask took away are missing.
        if (open_fd < 0) root_->set_permissions(path, *mode);
        else if (!creation_mask_ || (*mode & *creation_mask_) != 0) (void)::fchmod(open_fd, *mode);
    }
    summary_.files += 1;
    summary_.bytes += entry.size.value_or(0);
}

// Call it once, after the last entry: the summary is moved out.
ExtractSummary ExtractSink::finish() {
    if (request_->restore_times) {
        // Deepest first, so setting a folder's time is not undone by touching a child inside it.
        std::stable_sort(folder_times_.begin(), folder_times_.end(), [](const FolderTime& a, const FolderTime& b) {
            // A folder's path is always longer than its parent's, so sorting by length is enough:
            // "d/a/b" comes before "d/a".
            return a.path.native().size() > b.path.native().size();
        });
        for (const auto& f : folder_times_) root_->set_modified(f.path, f.time);
    }
    folder_times_.clear();
    return std::move(summary_);
}

// Makes the link's parent folders too, since create_symlink and create_hardlink look them up
// without making them. An error of that step is ignored here because their own lookup meets it
// again.
Result<std::optional<fs::path>> link_output_path(ExtractSink& sink, const Entry& entry) {
    using Out = std::optional<fs::path>;
    sink.context().progress->set_entry(entry.name);
    if (auto c = sink.context().checkpoint(); !c) return fail(std::move(c.error()));
    if (auto l = sink.check_limits(entry); !l) return fail(std::move(l.error()));
    if (sink.request().skip_links) {
        sink.count_skipped();
        return Out();
    }
    auto path = output_path(sink, entry);
    if (!path || !*path) return path;
    (void)sink.root()->locate(**path, true);
    return path;
}

Extraction::Extraction(const OpContext& ctx, std::optional<ExtractSink> sink)
    : sink_(std::move(sink)), ctx_(&ctx), handles_(ProgressHandles::from(ctx)) {}

Extraction Extraction::create(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size) {
    return Extraction(ctx, ExtractSink::create(request, ctx, packed_size));
}

Extraction Extraction::create_test(const OpContext& ctx) { return Extraction(ctx, std::nullopt); }

Extraction::Extraction(Extraction&&) noexcept = default;
Extraction& Extraction::operator=(Extraction&&) noexcept = default;
Extraction::~Extraction() = default;

Result<EntryOutput> Extraction::begin_entry(const Entry& entry) {
    if (!sink_) {
        ctx_->progress->set_entry(entry.name);
        if (auto c = ctx_->checkpoint(); !c) return fail(std::move(c.error()));
        if (entry.is_folder()) return EntryOutput::discard_output(handles_);
        return EntryOutput::count_output(handles_);
    }
    ExtractSink& sink = *sink_;
    // A link whose target is already known is made right here and its output discards any data. A
    // symbolic link without one waits for complete_entry, which makes it from the collected bytes.
    if (entry.is_link()) {
        auto path = link_output_path(sink, entry);
        if (!path) return fail(std::move(path.error()));
        if (!*path) return EntryOutput::discard_output(handles_);
        if (entry.link_target) {
            if (entry.kind == EntryKind::Symlink) create_symlink(sink, entry.name, **path, *entry.link_target);
            else create_hardlink(sink, entry.name, **path, *entry.link_target);
        } else if (entry.kind == EntryKind::Symlink) {
            return EntryOutput::link_target_output(std::move(**path), handles_);
        } else {
            sink.record_failure(entry.name, "link without a target");
        }
        return EntryOutput::discard_output(handles_);
    }
    auto file = sink.open_output(entry);
    if (!file) return fail(std::move(file.error()));
    if (!*file) return EntryOutput::discard_output(handles_);
    return EntryOutput::file_output(std::move(**file), EntryOutput::buffer_capacity(entry.size), handles_);
}

Result<void> Extraction::complete_entry(const Entry& entry, EntryOutput output, std::optional<std::string> failure) {
    switch (output.kind()) {
        case EntryOutput::Kind::Discard: break;
        case EntryOutput::Kind::File: {
            // Flushed even after a failure, so a file kept by keep_broken also gets the bytes
            // still buffered. The caller's failure takes precedence over a flush error.
            auto flushed = output.flush();
            if (!failure && !flushed) failure = flushed.error().display();
            fs::path path = *output.path();
            // The descriptor that wrote the file is still open: time and permissions go through it.
            auto* file = std::get_if<EntryOutput::BufferedFile>(&output.state_);
            // Must come before close_file, which gives up the descriptor that finish_file uses.
            if (sink_) sink_->finish_file(entry, path, std::move(failure), file ? file->file.fd() : -1);
            output.close_file();
            break;
        }
        case EntryOutput::Kind::Count:
            if (failure) {
                test_failures_.push_back({entry.name, std::move(*failure)});
            } else {
                tested_entries_ += 1;
                tested_bytes_ += output.counted();
            }
            break;
        case EntryOutput::Kind::LinkTarget:
            if (!sink_) break;
            if (failure) sink_->record_failure(entry.name, std::move(*failure));
            else create_symlink(*sink_, entry.name, *output.path(), utf8_lossy(output.link_target_bytes()));
            break;
    }
    // A write that passed the limit only shows as this entry's failure; the shared flag turns it
    // into an error for the run. It is looked at before the checkpoint, so the limit is reported
    // even when the run was cancelled too.
    if (sink_ && sink_->limit_hit()) return fail(Error::limit_exceeded("unpacked size"));
    return ctx_->checkpoint();
}

void Extraction::record_failure(std::string entry_name, std::string message) {
    if (sink_) sink_->record_failure(std::move(entry_name), std::move(message));
    else test_failures_.push_back({std::move(entry_name), std::move(message)});
}

// A test gives an empty summary: its results stay in test_failures_, tested_entries_ and
// tested_bytes_.
ExtractSummary Extraction::finish() { return sink_ ? sink_->finish() : ExtractSummary{}; }

}  // namespace arkiv::backend::common
