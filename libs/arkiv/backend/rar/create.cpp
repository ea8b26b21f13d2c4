/*
 * Prepares input items for the RAR writing facility and puts its output on disk. create works out
 * threads and limits and hands over to write_archive, where prepare_archive turns the items into
 * entries and settings. A single archive then goes through write_into to a staged file, while a
 * volume set gets one hidden file per volume, renamed once all are written. write_single takes the
 * same preparation to a writer the caller already holds. The data to be packed is read late,
 * through openers held by the file entries, so sources must stay in place until writing ends.
 */
#include "arkiv/backend/rar/create.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <unordered_map>

#include "arkiv/backend/rar/backend.hpp"
#include "arkiv/create/staged.hpp"
#include "arkiv/create/store_masks.hpp"
#include "arkiv/create/tempfile.hpp"
#include "arkiv/pool.hpp"
#include "arkiv/volume.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::backend::rar {
namespace fs = std::filesystem;
namespace io = codecs::io;
namespace facility = containers::rar;

namespace {

constexpr size_t READ_CHUNK = 1 << 20;

// Entry names, mask checks and redirection targets all go through here, so a link names its target
// exactly as that entry is stored: "/docs/a/" becomes "docs/a". A name of slashes alone comes out
// empty.
std::string trimmed(std::string_view name) {
    while (!name.empty() && name.front() == '/') name.remove_prefix(1);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return std::string(name);
}

// Whole seconds in 32 bits: a time before 1970 becomes 0, one past the range becomes 4294967295,
// and a missing time stays missing rather than turning into 0.
std::optional<uint32_t> unix_seconds(const std::optional<Timestamp>& t) {
    if (!t) return std::nullopt;
    return uint32_t(std::clamp<int64_t>(t->seconds, 0, UINT32_MAX));
}

// Reads into buf until it is full or the file ends; checkpoint before every read.
Result<size_t> read_chunk(io::File& file, std::span<uint8_t> buf, const OpContext& ctx) {
    // A single read may return less than was asked for, so the loop goes on until the buffer is
    // full. A result shorter than buf therefore means the end of the file, and 0 means nothing was
    // left.
    size_t got = 0;
    while (got < buf.size()) {
        ZK_CHECK(ctx.control->checkpoint());
        auto n = file.read(buf.subspan(got));
        if (!n) return fail(Error::io(n.error()));
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

// CRC-32 of the whole file; none when it cannot be read.
Result<std::optional<uint32_t>> file_crc(const fs::path& path, const OpContext& ctx) {
    auto file = create::open_input_file(path);
    if (!file) return std::optional<uint32_t>();
    std::vector<uint8_t> buf(READ_CHUNK);
    codecs::Crc32 crc;
    for (;;) {
        auto n = read_chunk(*file, buf, ctx);
        if (!n) {
            // Cancellation has to stop the whole operation, so it is the one failure passed on;
            // other read errors only leave this file without a checksum.
            if (n.error().tag() == Error::Tag::Cancelled) return fail(n.error());
            return std::optional<uint32_t>();
        }
        if (*n == 0) break;
        crc.update(std::span(buf.data(), *n));
    }
    return std::optional<uint32_t>(crc.value());
}

// Byte comparison of two files; any failure to read counts as different.
Result<bool> same_content(const fs::path& a, const fs::path& b, const OpContext& ctx) {
    auto fa = create::open_input_file(a);
    auto fb = create::open_input_file(b);
    if (!fa || !fb) return false;
    std::vector<uint8_t> ba(READ_CHUNK), bb(READ_CHUNK);
    for (;;) {
        auto na = read_chunk(*fa, ba, ctx);
        if (!na) return na.error().tag() == Error::Tag::Cancelled ? Result<bool>(fail(na.error())) : false;
        // The first file has ended, so the second must end here too. With 3 and 5 bytes the first
        // round compares 3 equal bytes, then this one-byte probe still finds data in the second
        // file and the answer is false.
        if (*na == 0) {
            uint8_t one;
            auto nb = read_chunk(*fb, std::span(&one, 1), ctx);
            if (!nb) return nb.error().tag() == Error::Tag::Cancelled ? Result<bool>(fail(nb.error())) : false;
            return *nb == 0;
        }
        // Asks for exactly as many bytes as the first file gave, which keeps both files at the
        // same offset; a shorter answer means the second file is the shorter one.
        auto nb = read_chunk(*fb, std::span(bb.data(), *na), ctx);
        if (!nb) return nb.error().tag() == Error::Tag::Cancelled ? Result<bool>(fail(nb.error())) : false;
        if (*nb != *na || !std::equal(ba.begin(), ba.begin() + ptrdiff_t(*na), bb.begin())) return false;
    }
}

// The staged file's writer as the facility's sink; rewrites seek back and return to the end.
class StagedSink final : public facility::ArchiveSink {
public:
    explicit StagedSink(create::SeekWriter& out) : out_(out) {}
    io::IoResult<void> write(std::span<const uint8_t> data) override { return out_.write(data); }
    // Nothing is pushed out here; write_into flushes the buffer and the file below it once the
    // facility has finished.
    io::IoResult<void> flush() override { return {}; }
    // Patches bytes already written, such as a field known only later. write continues at the
    // current position, so without the seek back to the end the next write would overwrite the
    // archive after the patched bytes.
    io::IoResult<void> rewrite(uint64_t offset, std::span<const uint8_t> bytes) override {
        if (auto r = out_.seek(int64_t(offset), io::Whence::Start); !r) return std::unexpected(r.error());
        if (auto r = out_.write(bytes); !r) return r;
        if (auto r = out_.seek(0, io::Whence::End); !r) return std::unexpected(r.error());
        return {};
    }

private:
    create::SeekWriter& out_;
};

// A volume being written: its hidden file behind a 1 MiB buffer.
struct OpenVolume {
    // Declared before buffered, which is built on top of it: members are destroyed in reverse
    // order, so the buffer goes first and never outlives its file.
    std::unique_ptr<create::FileSeekWriter> file;
    std::unique_ptr<create::BufferedSeekWriter> buffered;
};

// Cancellation is asked first because a writer stopped through keep_going may report an error of
// some other kind, and the caller should still see Cancelled.
Error writer_error(const facility::Error& e, const OpContext& ctx) {
    if (ctx.control->is_cancelled()) return Error::cancelled();
    if (e.kind() == facility::Error::Kind::Io) return Error::from_io(ctx, e.io_error());
    return map_error(e);
}

// The index counts from 0 and the names from 1, without padding: "backup.rar" gives
// "backup.part1.rar" for index 0 and "backup.part10.rar" for index 9. Only the last extension is
// dropped.
fs::path volume_path(const fs::path& destination, size_t index) {
    fs::path base = destination;
    if (destination.has_extension()) base.replace_extension();
    return volume::concat_name(base, ".part" + std::to_string(index + 1) + ".rar");
}

// Used for the reported size only, so a failed query counts as 0 instead of failing an archive
// that is already in place.
uint64_t size_on_disk(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

}  // namespace

// The option wins over the context, and the context over the number of online processors. A
// requested 0 counts as 1, and so does a failed processor query.
uint32_t creation_threads(const CreateOptions& options, const OpContext& ctx) {
    if (options.threads) return std::max<uint32_t>(*options.threads, 1);
    if (ctx.threads) return std::max<uint32_t>(*ctx.threads, 1);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? uint32_t(online) : 1;
}

// With a context limit of 64 MiB the budget, limit and second_budget are all 64 MiB; without one
// the first two are 256 MiB and second_budget stays empty.
WriterLimits writer_limits(const fs::path& destination, const OpContext& ctx) {
    WriterLimits l;
    l.memory_budget = ctx.memory_limit.value_or(DEFAULT_MEMORY_BUDGET);
    l.limit = l.memory_budget;
    if (ctx.memory_limit) l.second_budget = *ctx.memory_limit;
    l.spool_folder = create::parent_folder(destination);
    return l;
}

// Ten levels share six methods: 3 and 4 give method 3, 5 and 6 give 4, and 7 to 9 give 5. The min
// also keeps the index inside the table.
uint8_t method_for_level(uint8_t level) {
    static constexpr uint8_t TABLE[10] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5};
    return TABLE[std::min<uint8_t>(level, 9)];
}

// Clamping comes first, so rounding up starts from a value in range, and the upper bound is itself
// a power of two and cannot be exceeded. A request of 5 MiB becomes 8 MiB.
uint64_t dictionary_for(uint64_t requested) {
    return std::bit_ceil(std::clamp(requested, facility::MIN_DICTIONARY, facility::MAX_DICTIONARY));
}

facility::NewArchive archive_settings(const CreateOptions& options, std::span<const create::InputItem> items) {
    facility::NewArchive a;
    if (options.dictionary) {
        a.dictionary = dictionary_for(*options.dictionary);
        // The size decides the format: a dictionary beyond what RAR 5 allows needs the RAR 7
        // format, and a smaller one leaves the default alone.
        if (*a.dictionary > facility::MAX_DICTIONARY_RAR5) a.format = facility::FORMAT_RAR7;
    }
    a.method = method_for_level(options.level);
    auto masks = create::store_mask_matcher(options.store_masks);
    if (masks && *masks) {
        // The method belongs to the whole archive, so the masks switch to storing only if each
        // plain file matches. With "*.jpg", one text file among the pictures keeps the method
        // chosen by level. Other kinds are not asked, and a list without plain files counts as
        // matching.
        const bool all_match = std::all_of(items.begin(), items.end(), [&](const create::InputItem& i) {
            return i.kind != 0 || (*masks)->matches(trimmed(i.name));
        });
        if (all_match) a.method = 0;
    }
    const bool volumes = options.volumes().has_value();
    a.solid = options.solid;
    a.encrypted_headers = options.password && options.encrypt_names;
    // Quick open is dropped for volume sets and for encrypted headers, even when the options ask
    // for it.
    a.quick_open = options.quick_open && !volumes && !a.encrypted_headers;
    a.lock = options.lock;
    a.recovery_record = options.recovery_record;
    a.recovery_percent = options.recovery_record ? options.recovery_percent : 0;
    if (!options.volume_size) a.comment = options.comment;
    return a;
}

// Narrows candidates in three steps of rising cost: equal recorded size, equal CRC-32, then equal
// bytes. Files whose size nobody else shares are never opened, and empty files are left out
// because a copy record would save nothing.
Result<std::map<size_t, size_t>> identical_files(std::span<const create::InputItem> items, const OpContext& ctx) {
    std::map<uint64_t, std::vector<size_t>> by_size;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].kind == 0 && items[i].size != 0) by_size[items[i].size].push_back(i);
    std::map<size_t, size_t> copies;
    for (const auto& [size, group] : by_size) {
        if (group.size() < 2) continue;
        std::unordered_map<uint32_t, std::vector<size_t>> by_crc;
        for (size_t member : group) {
            if (ctx.progress) ctx.progress->set_entry(items[member].name);
            ZK_TRY(crc, file_crc(items[member].source, ctx));
            if (crc) {
                // Holds only files that matched no earlier one, so a copy never points at another
                // copy. If items 2, 5 and 7 are identical, the result is 5 -> 2 and 7 -> 2.
                // Indexes rise within a group, so the target precedes its copies in the archive.
                auto& seen = by_crc[*crc];
                bool matched = false;
                for (size_t earlier : seen) {
                    // Different contents can share a CRC-32, so only a full comparison may turn a
                    // file into a copy; a false match would lose its data.
                    ZK_TRY(same, same_content(items[earlier].source, items[member].source, ctx));
                    if (same) {
                        copies[member] = earlier;
                        matched = true;
                        break;
                    }
                }
                if (!matched) seen.push_back(member);
            }
            ZK_CHECK(ctx.control->checkpoint());
        }
    }
    return copies;
}

Result<facility::Redirection> file_copy_redirection(uint64_t type, const std::string& target) {
    if (!facility::can_write_redirections()) return fail(Error::backend("RAR redirection records are unavailable"));
    facility::Redirection r;
    r.type = type;
    r.target.assign(target.begin(), target.end());
    return r;
}

namespace {

// The writer's entries and settings for the inputs, checked against the memory budget.
struct PreparedArchive {
    std::vector<facility::NewEntry> entries;
    facility::NewArchive settings;
    uint64_t skipped = 0;
};

facility::DataOpener file_opener(const fs::path& source) {
    // The path is captured by value because the facility calls this after prepare_archive has
    // returned. Opening on demand also avoids holding a descriptor for each input at once.
    return [source]() -> io::IoResult<std::unique_ptr<io::Reader>> {
        auto file = create::open_input_file(source);
        if (!file) return std::unexpected(file.error());
        return std::unique_ptr<io::Reader>(std::make_unique<io::FileReader>(std::make_shared<const io::File>(std::move(*file))));
    };
}

// Input index of a hard link (kind 3) -> input index of the earlier file sharing its inode. A link
// without one is written as a file of its own.
std::map<size_t, size_t> hard_link_targets(std::span<const create::InputItem> items) {
    std::map<size_t, size_t> targets;
    std::map<std::pair<dev_t, ino_t>, size_t> files;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].kind != 0 && items[i].kind != 3) continue;
        struct stat st {};
        // lstat does not follow a symbolic link, so a path that has become one since listing is
        // passed over. A file with a single name cannot be a link target and is not recorded.
        if (::lstat(items[i].source.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) continue;
        // Inode numbers repeat across file systems, so the device is part of the key.
        const auto inode = std::make_pair(st.st_dev, st.st_ino);
        // Only kind 0 items are recorded as targets. Two kind 3 items whose kind 0 partner is not
        // listed before them are thus both written with their own data.
        if (auto seen = files.find(inode); seen != files.end() && items[i].kind == 3) targets[i] = seen->second;
        else if (items[i].kind == 0) files.emplace(inode, i);
    }
    return targets;
}

Result<PreparedArchive> prepare_archive(std::span<const create::InputItem> items, const CreateOptions& options,
                                        const WriterLimits& limits, const OpContext& ctx) {
    // Refused before any input is read, since looking for identical files may take long.
    if (options.recovery_record) return fail(Error::unsupported(Format::Rar, "recovery records"));
    std::optional<codecs::SecureBytes> password;
    if (options.password) password = options.password->secure();

    std::map<size_t, size_t> copies;
    // File copies are looked for only when one archive is written, not a volume set.
    if (options.file_refs && !options.volumes()) {
        ZK_TRY(found, identical_files(items, ctx));
        copies = std::move(found);
    }
    const std::map<size_t, size_t> hard_links = hard_link_targets(items);

    PreparedArchive prepared;
    prepared.entries.reserve(items.size());
    // The maps are keyed by item index, not by entry index: a skipped link makes prepared.entries
    // shorter than items, and the two numberings drift apart from there.
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        ZK_TRY(meta, create::entry_attributes(item));
        facility::NewEntry e;
        e.name = trimmed(item.name);
        e.host = 1;
        // The upper 16 bits of the word hold the Unix mode, which fits the Unix host set above.
        e.attributes = meta.word >> 16;
        e.modified = unix_seconds(item.modified);
        if (item.kind == 2) {
            const std::string target = meta.link_target.value_or(std::string());
            // A link without a usable target is counted and left out rather than failing the
            // archive.
            if (target.empty() || target.find('\0') != std::string::npos) {
                ++prepared.skipped;
                continue;
            }
            ZK_TRY(redirect, file_copy_redirection(facility::REDIRECT_UNIX_SYMLINK, target));
            e.redirection = std::move(redirect);
            // Octal for a symbolic link with all permissions, replacing the mode taken from the
            // attribute word.
            e.attributes = 0120777;
        } else if (item.kind == 1) {
            e.folder = true;
        } else if (auto copy = copies.find(i); copy != copies.end()) {
            ZK_TRY(redirect, file_copy_redirection(facility::REDIRECT_FILE_COPY, trimmed(items[copy->second].name)));
            e.redirection = std::move(redirect);
        } else if (auto link = hard_links.find(i); link != hard_links.end()) {
            ZK_TRY(redirect, file_copy_redirection(facility::REDIRECT_HARD_LINK, trimmed(items[link->second].name)));
            e.redirection = std::move(redirect);
        } else {
            e.expected_size = item.size;
            e.open = file_opener(item.source);
        }
        if (password) e.password = *password;
        prepared.entries.push_back(std::move(e));
    }

    prepared.settings = archive_settings(options, items);
    // With a chosen dictionary the memory plan must fit the budget, or the job fails before
    // anything is written. Without one the facility gets only the budget through its environment.
    if (prepared.settings.dictionary) {
        const auto plan = facility::plan_memory(prepared.settings, prepared.entries, limits.memory_budget);
        if (plan.bytes > limits.memory_budget) return fail(Error::limit_exceeded("codec memory"));
    }
    return prepared;
}

facility::WriterEnvironment writer_environment(const WriterLimits& limits, uint32_t threads, const OpContext& ctx) {
    facility::WriterEnvironment env;
    env.threads = threads;
    env.memory_budget = limits.memory_budget;
    env.spool_folder = limits.spool_folder.string();
    // The pool hands out ranges of indexes and the facility wants single ones: a piece from 4 to 8
    // runs tasks 4, 5, 6 and 7.
    env.parallel = [](uint32_t n, size_t count, const std::function<void(size_t)>& task) {
        pool::for_each_piece(n, count, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) task(i);
        });
    };
    auto progress = ctx.progress;
    // Events may come from several pool threads, so the sink is called under a lock. The mutex is
    // shared because std::function needs a copyable callable and a mutex cannot be copied.
    auto progress_lock = std::make_shared<std::mutex>();
    env.progress = [progress, progress_lock](const facility::WriteEvent& ev) {
        if (!progress) return;
        std::lock_guard lock(*progress_lock);
        if (ev.kind == facility::WriteEvent::Kind::EntryStarted) {
            progress->set_entry(codecs::utf8_lossy(ev.name));
        } else {
            progress->set_total(ev.total);
            progress->set_done(ev.done);
        }
    };
    auto control = ctx.control;
    // A failed checkpoint reads as false and tells the facility to stop; writer_error then turns
    // the resulting error into Cancelled.
    env.keep_going = [control]() { return bool(control->checkpoint()); };
    return env;
}

// The whole archive into one file through a 1 MiB buffer, flushed.
Result<void> write_into(create::SeekWriter& out, PreparedArchive prepared, const facility::WriterEnvironment& env,
                        const OpContext& ctx) {
    create::BufferedSeekWriter buffered(out);
    StagedSink sink(buffered);
    if (auto r = facility::write_rar5(sink, std::move(prepared.entries), prepared.settings, env); !r)
        return fail(writer_error(r.error(), ctx));
    // The buffer goes first, then the writer under it; the other way round the last buffered bytes
    // would miss the flush of the file.
    if (auto r = buffered.flush(); !r) return fail(Error::from_io(ctx, r.error()));
    if (auto r = out.flush(); !r) return fail(Error::from_io(ctx, r.error()));
    return {};
}

}  // namespace

Result<uint64_t> write_single(create::SeekWriter& out, std::span<const create::InputItem> items,
                              const CreateOptions& options, const WriterLimits& limits, uint32_t threads,
                              const OpContext& ctx) {
    ZK_TRY(prepared, prepare_archive(items, options, limits, ctx));
    // Read before prepared is moved away in the next step.
    const uint64_t skipped = prepared.skipped;
    ZK_CHECK(write_into(out, std::move(prepared), writer_environment(limits, threads, ctx), ctx));
    return skipped;
}

Result<WrittenArchive> write_archive(const fs::path& destination, std::span<const create::InputItem> items,
                                     const CreateOptions& options, const WriterLimits& limits, uint32_t threads,
                                     const OpContext& ctx) {
    ZK_TRY(prepared, prepare_archive(items, options, limits, ctx));
    WrittenArchive written;
    written.skipped = prepared.skipped;
    const facility::WriterEnvironment env = writer_environment(limits, threads, ctx);
    const auto volume_size = options.volumes();
    if (!volume_size) {
        ZK_TRY(created, create::StagedOutput::create(destination, std::nullopt));
        ZK_CHECK(write_into(*created.writer, std::move(prepared), env, ctx));
        created.writer.reset();
        ZK_TRY(committed, std::move(created.output).commit());
        written.paths = std::move(committed.paths);
        written.size = committed.size;
        return written;
    }

    // Volumes are written under hidden names and take their final names only when all are complete.
    const fs::path folder = create::parent_folder(destination);
    // An early check, so that a whole set is not written in vain. The name can still be taken
    // meanwhile, which is why the renaming below refuses to replace files too.
    if (create::name_taken(volume_path(destination, 0)))
        return fail(Error::io(create::already_exists(volume_path(destination, 0))));
    std::vector<create::StagingFile> staged;
    std::vector<OpenVolume> open;
    // Called once per volume in order, so staged[i] later becomes volume i + 1, while open holds
    // just the volume being written.
    facility::VolumeOpener opener = [&](size_t index) -> facility::Result<io::Writer*> {
        (void)index;
        auto file = create::create_unique_file(folder, ".tmp", 0600);
        if (!file) return facility::fail(facility::Error::io(file.error()));
        // The staged file and the writer each own a descriptor, so dropping the writer leaves the
        // staged one usable for the sync before renaming.
        int second = ::fcntl(file->file.fd(), F_DUPFD_CLOEXEC, 0);
        if (second < 0) {
            ::unlink(file->path.c_str());
            return facility::fail(facility::Error::io(io::IoError::from_errno(errno)));
        }
        staged.emplace_back(std::move(file->path), std::move(file->file));
        open.clear();  // the facility flushed the previous volume before asking for this one
        OpenVolume v;
        v.file = std::make_unique<create::FileSeekWriter>(io::File(second));
        v.buffered = std::make_unique<create::BufferedSeekWriter>(*v.file);
        // Taken before the move; the buffer lives on the heap, so the pointer stays valid when its
        // owner moves into the vector.
        io::Writer* w = v.buffered.get();
        open.push_back(std::move(v));
        return w;
    };
    if (auto r = facility::write_rar5_volumes(*volume_size, opener, std::move(prepared.entries), prepared.settings, env); !r)
        return fail(writer_error(r.error(), ctx));
    open.clear();
    // The name after the last volume must be free, or a reader would take that file into the set.
    if (create::name_taken(volume_path(destination, staged.size())))
        return fail(Error::io(create::already_exists(volume_path(destination, staged.size()))));
    size_t renamed = 0;
    // Each file is synced before it is renamed, so that a final name does not show up for data
    // that is not yet on disk.
    for (; renamed < staged.size(); ++renamed) {
        if (auto ok = create::sync_file(staged[renamed].file()); !ok) break;
        if (auto ok = create::rename_noreplace(staged[renamed].path(), volume_path(destination, renamed)); !ok) {
            // Takes back the volumes already renamed, so no partial set remains: a failure at the
            // third removes part1 and part2. They are this job's own, since the rename replaces
            // nothing.
            for (size_t i = 0; i < renamed; ++i) ::unlink(volume_path(destination, i).c_str());
            return fail(Error::io(ok.error()));
        }
        staged[renamed].keep = true;
    }
    // Reached only after a failed sync, as a failed rename has returned above; it is reported as a
    // plain I/O error.
    if (renamed < staged.size()) {
        for (size_t i = 0; i < renamed; ++i) ::unlink(volume_path(destination, i).c_str());
        return fail(Error::io(io::IoError::from_errno(EIO)));
    }
    // The new names are changes to the folder, so it needs its own sync to make them last through
    // a crash.
    if (auto ok = create::sync_folder(folder); !ok) return fail(Error::io(ok.error()));
    for (size_t i = 0; i < staged.size(); ++i) {
        written.paths.push_back(volume_path(destination, i));
        written.size += size_on_disk(written.paths.back());
    }
    return written;
}

Result<CreateSummary> create(const fs::path& destination, std::span<const create::InputItem> items,
                             const CreateOptions& options, const OpContext& ctx) {
    ZK_CHECK(ctx.control->checkpoint());
    const uint32_t threads = creation_threads(options, ctx);
    CreateSummary summary;
    // Folders are not counted as entries, and only plain files add bytes; links count as entries
    // but carry no data. This total is a first estimate, replaced when the facility reports its
    // own.
    for (const auto& item : items) {
        if (item.kind != 1) ++summary.entries;
        if (item.kind == 0) summary.bytes += item.size;
    }
    if (ctx.progress) ctx.progress->set_total(summary.bytes);
    const WriterLimits limits = writer_limits(destination, ctx);
    ZK_TRY(written, write_archive(destination, items, options, limits, threads, ctx));
    summary.paths = std::move(written.paths);
    summary.size = written.size;
    summary.skipped = written.skipped;
    return summary;
}

}  // namespace arkiv::backend::rar
