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
            i += std::max<size_t>(good, 1);
        }
    }
    return out;
}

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
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = mode_t(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

}  // namespace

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

ExtractSink::ExtractSink(const ExtractRequest& request, const OpContext& ctx, uint64_t packed_size)
    : request_(&request), ctx_(&ctx), packed_size_(packed_size), policy_(request.overwrite),
      root_(Beneath::open(request.destination)), settling_{&request, root_, creation_mask()} {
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

Result<void> ExtractSink::check_limits(const Entry& entry) {
    if (entry.is_folder()) return {};
    declared_total_ = saturating_add(declared_total_, entry.size.value_or(0));
    entry_count_ += 1;
    const auto& r = *request_;
    if (r.max_unpacked_size && declared_total_ > *r.max_unpacked_size) return fail(Error::limit_exceeded("unpacked size"));
    if (r.max_entries && entry_count_ > *r.max_entries) return fail(Error::limit_exceeded("entry count"));
    if (packed_size_ != 0 && r.max_ratio && declared_total_ / packed_size_ > *r.max_ratio)
        return fail(Error::limit_exceeded("compression ratio"));
    return {};
}

Result<std::optional<OutputFile>> ExtractSink::open_output(const Entry& entry) {
    using Out = std::optional<OutputFile>;
    ctx_->progress->set_entry(entry.name);
    if (auto c = ctx_->checkpoint(); !c) return fail(std::move(c.error()));
    if (!entry.is_folder())
        if (auto l = check_limits(entry); !l) return fail(std::move(l.error()));
    auto path = output_path(*this, entry);
    if (!path) return fail(std::move(path.error()));
    if (!*path) return Out();

    if (entry.is_folder()) {
        auto parts = root_->components_of(**path);
        auto made = parts ? root_->open_folder(*parts, true)
                          : codecs::io::io_fail(codecs::io::IoKind::InvalidInput, "path outside the destination");
        if (!made) {
            record_failure(entry.name, made.error().display());
            return Out();
        }
        summary_.folders += 1;
        if (entry.modified) folder_times_.push_back({**path, *entry.modified});
        return Out();
    }

    auto at = root_->locate(**path, true);
    if (!at) {
        record_failure(entry.name, at.error().display());
        return Out();
    }
    // Made with the permissions it is to have, so that finish_file seldom needs to set them again.
    const mode_t mode = restored_mode(*request_, entry).value_or(0666);
    auto file = create_exclusive(*at->folder, at->leaf, mode);
    if (!file && file.error().os_error() == ENOENT) {
        // The folder kept open from an earlier entry was removed: walk to it again.
        root_->forget_reached();
        at = root_->locate(**path, true);
        if (at) file = create_exclusive(*at->folder, at->leaf, mode);
    }
    if (!at) {
        record_failure(entry.name, at.error().display());
        return Out();
    }
    if (!file) {
        record_failure(entry.name, file.error().display());
        return Out();
    }
    return Out(OutputFile(budget_, std::move(*file), std::move(**path), root_));
}

namespace {

// Why a finished file is not safely on the disk, or none: flushed through its own descriptor when
// asked, and as long as the archive says.
std::optional<std::string> make_durable(const Entry& entry, int fd, Durability durability) {
    if (fd < 0) return std::string("the file could not be flushed to the disk");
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

std::optional<std::string> ExtractSink::FileSettling::operator()(const Entry& entry, const fs::path& path,
                                                                std::optional<std::string> failure,
                                                                int open_fd) const {
    if (!failure && request->durability != Durability::None) failure = make_durable(entry, open_fd, request->durability);
    if (failure) {
        if (!request->keep_broken) root->remove_file(path);
        return failure;
    }
    if (request->restore_times && entry.modified) {
        if (open_fd >= 0) set_modified_through(open_fd, *entry.modified);
        else root->set_modified(path, *entry.modified);
    }
    if (auto mode = restored_mode(*request, entry)) {
        // open_output created the file with these bits: only those the umask took away are missing.
        if (open_fd < 0) root->set_permissions(path, *mode);
        else if (!creation_mask || (*mode & *creation_mask) != 0) (void)::fchmod(open_fd, *mode);
    }
    return std::nullopt;
}

void ExtractSink::finish_file(const Entry& entry, const fs::path& path, std::optional<std::string> failure,
                              int open_fd) {
    if (auto why = settling_(entry, path, std::move(failure), open_fd)) {
        record_failure(entry.name, std::move(*why));
        return;
    }
    summary_.files += 1;
    summary_.bytes += entry.size.value_or(0);
}

size_t ExtractSink::hold_failure_place() {
    held_places_ += 1;
    summary_.failures.emplace_back();
    return summary_.failures.size() - 1;
}

void ExtractSink::record_settled(const Entry& entry, std::optional<std::string> failure, size_t place) {
    if (failure) {
        summary_.failures[place] = {entry.name, std::move(*failure)};
        held_places_ -= 1;
        return;
    }
    summary_.files += 1;
    summary_.bytes += entry.size.value_or(0);
    release_failure_place(place);
}

void ExtractSink::release_failure_place(size_t place) {
    unused_places_.push_back(place);
    held_places_ -= 1;
    // Places are indices: the unused ones go only when none is held, and only once they are many,
    // so that removing them costs little per file.
    if (held_places_ == 0 && unused_places_.size() * 2 >= summary_.failures.size()) drop_unused_places();
}

void ExtractSink::drop_unused_places() {
    std::sort(unused_places_.begin(), unused_places_.end());
    size_t kept = 0, skip = 0;
    auto& list = summary_.failures;
    for (size_t i = 0; i < list.size(); ++i) {
        if (skip < unused_places_.size() && unused_places_[skip] == i) {
            ++skip;
            continue;
        }
        if (kept != i) list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
    unused_places_.clear();
}

ExtractSummary ExtractSink::finish() {
    drop_unused_places();
    if (request_->restore_times) {
        // Deepest first, so setting a folder's time is not undone by touching a child inside it.
        std::stable_sort(folder_times_.begin(), folder_times_.end(), [](const FolderTime& a, const FolderTime& b) {
            return a.path.native().size() > b.path.native().size();
        });
        for (const auto& f : folder_times_) root_->set_modified(f.path, f.time);
    }
    folder_times_.clear();
    return std::move(summary_);
}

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

namespace {

// Writer threads for a run: writing is mostly waiting for the kernel, so a few suffice, and one
// writer overlaps with the decoder even when one thread is allowed.
constexpr uint32_t MAX_WRITERS = 4;

}  // namespace

void Extraction::write_behind(uint32_t threads) {
    if (!sink_ || behind_) return;
    const uint32_t writers = std::clamp<uint32_t>(threads / 2, 1, MAX_WRITERS);
    behind_ = std::make_shared<WriteBehind>(writers, sink_->budget(), sink_->settling());
}

void Extraction::record(WriteBehind::Finished finished) {
    if (finished.discarded) sink_->release_failure_place(finished.place);
    else sink_->record_settled(finished.entry, std::move(finished.failure), finished.place);
}

Result<void> Extraction::record_writes(size_t keep) {
    for (;;) {
        const bool wait = behind_->pending() > keep;
        if (wait && ctx_->control->is_cancelled()) {
            // Files still being fed go; those whose every byte was handed over are written out.
            for (auto& finished : behind_->abandon()) record(std::move(finished));
            return fail(Error::cancelled());
        }
        auto finished = behind_->next_finished(wait);
        if (!finished) return {};
        record(std::move(*finished));
    }
}

Result<void> Extraction::wait_writes() {
    if (!behind_) return {};
    return record_writes(0);
}

Result<EntryOutput> Extraction::begin_file(const Entry& entry, std::string key) {
    ExtractSink& sink = *sink_;
    auto file = sink.open_output(entry);
    if (!file) return fail(std::move(file.error()));
    if (!*file) return EntryOutput::discard_output(handles_);
    if (!behind_) return EntryOutput::file_output(std::move(**file), EntryOutput::buffer_capacity(entry.size), handles_);
    auto path = (*file)->path();
    auto job = behind_->open(std::move(**file), entry, std::move(key), sink.hold_failure_place());
    return EntryOutput::queued_output(behind_, std::move(job), std::move(path), handles_);
}

Result<EntryOutput> Extraction::begin_entry(const Entry& entry) {
    if (!sink_) {
        ctx_->progress->set_entry(entry.name);
        if (auto c = ctx_->checkpoint(); !c) return fail(std::move(c.error()));
        if (entry.is_folder()) return EntryOutput::discard_output(handles_);
        return EntryOutput::count_output(handles_);
    }
    ExtractSink& sink = *sink_;
    std::string key;
    if (behind_) {
        // A hard link must find its target complete (one that failed is gone, and the link then fails
        // too); what an entry finds at its place decides how it is written. Both wait for the files
        // before them, so every decision sees the disk as a direct write would have left it.
        key = place_key(sink.request(), entry);
        const bool wait_all = entry.kind == EntryKind::HardLink || behind_->pending_at(key);
        if (auto r = record_writes(wait_all ? 0 : WriteBehind::MAX_PENDING - 1); !r) return fail(std::move(r.error()));
    }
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
    return begin_file(entry, std::move(key));
}

Result<void> Extraction::complete_entry(const Entry& entry, EntryOutput output, std::optional<std::string> failure) {
    switch (output.kind()) {
        case EntryOutput::Kind::Discard: break;
        case EntryOutput::Kind::File: {
            if (auto* queued = std::get_if<EntryOutput::QueuedFile>(&output.state_)) {
                queued->writers->close(*queued->job, std::move(failure));
                output.state_ = std::monostate{};
                break;
            }
            auto flushed = output.flush();
            if (!failure && !flushed) failure = flushed.error().display();
            fs::path path = *output.path();
            // The descriptor that wrote the file is still open: time and permissions go through it.
            auto* file = std::get_if<EntryOutput::BufferedFile>(&output.state_);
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
    if (behind_) {
        // The run stops here as a direct write would stop it: the files before it are recorded first.
        const bool stopping = sink_->limit_hit();
        if (auto r = record_writes(stopping ? 0 : SIZE_MAX); !r) return r;
    }
    if (sink_ && sink_->limit_hit()) return fail(Error::limit_exceeded("unpacked size"));
    return ctx_->checkpoint();
}

void Extraction::record_failure(std::string entry_name, std::string message) {
    if (sink_) sink_->record_failure(std::move(entry_name), std::move(message));
    else test_failures_.push_back({std::move(entry_name), std::move(message)});
}

ExtractSummary Extraction::finish() {
    if (behind_) (void)wait_writes();
    return sink_ ? sink_->finish() : ExtractSummary{};
}

}  // namespace arkiv::backend::common
