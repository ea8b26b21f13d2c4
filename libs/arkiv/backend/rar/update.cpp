#include "arkiv/backend/rar/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "arkiv/archive.hpp"
#include "arkiv/backend/common/paths.hpp"
#include "arkiv/backend/rar/backend.hpp"
#include "arkiv/backend/rar/create.hpp"
#include "arkiv/create/tempfile.hpp"
#include "arkiv/update/output.hpp"
#include "arkiv/volume.hpp"
#include "codecs/try.hpp"

namespace arkiv::backend::rar {
namespace fs = std::filesystem;
namespace io = codecs::io;

namespace {

// The private folder the kept entries are extracted into; removed with its contents on every way out.
class WorkFolder {
public:
    explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// An entry to carry over and where the extraction puts it.
struct Carried {
    uint32_t index = 0;
    std::string relative;  // below the work folder
    std::optional<uint32_t> link_source;  // a hard link's: the file entry it was made to
};

constexpr size_t MAX_LINK_TARGET = 65536;

Error cannot_carry(const Entry& e) { return Error::backend(fmt::format("{}: cannot be carried over", e.name)); }

// The folder below `root` that holds the last name of `relative`, opened without following a link
// on the way (a link made for an earlier entry is never passed through); missing folders are made.
io::IoResult<std::pair<io::File, std::string>> parent_below(const fs::path& root, const std::string& relative) {
    int fd = ::open(root.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io::IoError::from_errno(errno));
    io::File dir(fd);
    std::vector<std::string> parts;
    for (const auto& p : fs::path(relative)) parts.push_back(p.string());
    if (parts.empty()) return std::unexpected(io::IoError::from_errno(EINVAL));
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (::mkdirat(dir.fd(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(io::IoError::from_errno(errno));
        int next = ::openat(dir.fd(), parts[i].c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return std::unexpected(io::IoError::from_errno(errno));
        dir = io::File(next);
    }
    return std::make_pair(std::move(dir), std::move(parts.back()));
}

io::IoResult<void> check_errno(int result) {
    if (result != 0) return std::unexpected(io::IoError::from_errno(errno));
    return {};
}

// A folder entry's folder. Its permissions come last (make_folder_final), so that a folder without
// write permission does not stop what goes inside it.
io::IoResult<void> make_folder(const fs::path& root, const std::string& relative) {
    auto parent = parent_below(root, relative);
    if (!parent) return std::unexpected(parent.error());
    if (::mkdirat(parent->first.fd(), parent->second.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(io::IoError::from_errno(errno));
    return {};
}

// The entry's permission bits, with the owner's always kept so that the work folder can be removed.
io::IoResult<void> make_folder_final(const fs::path& root, const std::string& relative, mode_t mode) {
    auto parent = parent_below(root, relative);
    if (!parent) return std::unexpected(parent.error());
    int fd = ::openat(parent->first.fd(), parent->second.c_str(), O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io::IoError::from_errno(errno));
    io::File folder(fd);
    return check_errno(::fchmod(folder.fd(), (mode & 07777) | 0700));
}

io::IoResult<void> make_symlink(const fs::path& root, const std::string& relative, const std::string& target) {
    auto parent = parent_below(root, relative);
    if (!parent) return std::unexpected(parent.error());
    return check_errno(::symlinkat(target.c_str(), parent->first.fd(), parent->second.c_str()));
}

io::IoResult<void> make_hardlink(const fs::path& root, const std::string& relative, const std::string& target) {
    auto from = parent_below(root, target);
    if (!from) return std::unexpected(from.error());
    auto to = parent_below(root, relative);
    if (!to) return std::unexpected(to.error());
    return check_errno(::linkat(from->first.fd(), from->second.c_str(), to->first.fd(), to->second.c_str(), 0));
}

// A symbolic link's target as its data holds it (older archives keep it there).
Result<std::string> stored_link_target(RarBackend& backend, uint32_t index, const OpContext& ctx) {
    ZK_TRY(stream, backend.open_entry(index, ctx));
    std::string target;
    std::array<uint8_t, 4096> buf{};
    for (;;) {
        auto n = stream->read(buf);
        if (!n) return fail(Error::io(n.error()));
        if (*n == 0) break;
        target.append(reinterpret_cast<const char*>(buf.data()), *n);
        if (target.size() > MAX_LINK_TARGET) return fail(Error::backend("link target too long"));
    }
    return target;
}

std::optional<Timestamp> modification_time(const struct stat& st) {
    if (st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1'000'000'000) return std::nullopt;
    return Timestamp{int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
}

// Kept encrypted entries are extracted, and new files beside encrypted ones are encrypted too: both
// need the archive's password. It is asked for and checked on the smallest encrypted entry before
// anything is extracted, so that an unanswered question fails the update as a whole.
Result<void> learn_password(RarBackend& backend, const update::UpdatePlan& plan, const OpContext& ctx) {
    if (backend.password()) return {};
    const auto& entries = backend.entries();
    std::optional<uint32_t> probe;
    bool kept_encrypted = false;
    for (const auto& e : entries) {
        // Only a file's data needs the password, and only its data proves one.
        if (!e.encrypted() || e.kind != EntryKind::File || e.size.value_or(0) == 0) continue;
        kept_encrypted = kept_encrypted || plan.kept(e.index);
        if (!probe || *e.size < *entries[*probe].size) probe = e.index;
    }
    if (!probe || (!kept_encrypted && plan.adds.empty())) return {};
    ZK_TRY(stream, backend.open_entry(*probe, ctx));
    io::CountingWriter discard;
    if (auto read = io::copy_all(*stream, discard); !read) {
        if (const Error* carried = Error::carried_by(read.error())) return fail(*carried);
        return fail(Error::from_io(ctx, read.error()));
    }
    return {};
}

}  // namespace

Result<CreateSummary> update_rar(const fs::path& path, std::vector<update::UpdateOp> changes, CreateOptions options,
                                 const OpContext& ctx) {
    ZK_CHECK(ctx.checkpoint());
    ZK_TRY(detection, volume::detect(path));
    if (detection.format != Format::Rar) return fail(Error::unsupported(detection.format, "updating archives"));
    if (detection.volumes && detection.volumes->members.size() >= 2)
        return fail(Error::unsupported(Format::Rar, "updating multi-volume archives"));
    ZK_TRY(locked, update::LockedArchive::open(path));

    // A password in the options answers the first question; a wrong one is not asked for again.
    OpContext open_ctx = ctx;
    if (options.password) open_ctx.prompter = std::make_shared<PresetPassword>(*options.password);
    ZK_TRY(backend, open_archive(path, detection, open_ctx));
    const auto entries = backend->entries();
    const update::UpdatePlan plan = update::plan(entries, changes, options.update_mode);
    ZK_CHECK(learn_password(*backend, plan, open_ctx));

    // Where each kept entry lands below the work folder. Only files are extracted (with the targets
    // of kept hard links, whose data the links share); folders and links are made here from the
    // listing. Selecting a folder would extract everything under it, dropped entries too, and the
    // extraction refuses links that point outside it, which an archive may hold.
    ExtractRequest request;
    request.path_mode = ExtractPathMode::full();
    std::vector<Carried> carried;
    std::vector<uint32_t> selection;
    std::map<std::string, uint32_t> by_path;
    std::map<uint32_t, std::string> placed;  // index -> path below the work folder
    auto place = [&](uint32_t index) -> Result<std::string> {
        const Entry& e = entries[index];
        auto joined = common::join_entry_path(fs::path("x"), common::relative_output_path(request, e.name));
        if (!joined) return fail(cannot_carry(e));
        std::string relative = joined->lexically_relative("x").string();
        if (auto [at, fresh] = by_path.emplace(relative, index); !fresh && at->second != index) {
            if (!(entries[at->second].is_folder() && e.is_folder()))
                return fail(Error::backend(fmt::format("{}: more than one entry would be carried over to this name", e.name)));
        }
        if (e.kind == EntryKind::File && !placed.contains(index)) selection.push_back(index);
        placed[index] = relative;
        return relative;
    };
    // A hard link was made to the nearest earlier file entry of its target's name: the latest file
    // of each name seen so far, as the entries go by in order.
    std::map<std::string_view, uint32_t> latest_file;
    for (const auto& e : entries) {
        std::optional<uint32_t> source;
        if (e.kind == EntryKind::HardLink && e.link_target) {
            if (auto at = latest_file.find(*e.link_target); at != latest_file.end()) source = at->second;
        }
        if (e.kind == EntryKind::File) latest_file[e.name] = e.index;
        if (!plan.kept(e.index)) continue;
        if (e.kind == EntryKind::HardLink) {
            if (!source) return fail(cannot_carry(e));
            ZK_CHECK(place(*source));
        }
        ZK_TRY(relative, place(e.index));
        carried.push_back(Carried{e.index, std::move(relative), source});
    }
    std::sort(selection.begin(), selection.end());

    auto folder = create::create_unique_folder(create::parent_folder(path), ".tmp");
    if (!folder) return fail(Error::io(folder.error()));
    std::optional<WorkFolder> work_folder(std::in_place, std::move(*folder));
    const fs::path root = work_folder->path();

    request.destination = root;
    request.selection = selection;
    request.restore_times = true;
    request.restore_attributes = true;
    request.overwrite = OverwritePolicy::Overwrite;
    if (!selection.empty()) {
        ZK_TRY(extracted, backend->extract(request, open_ctx));
        if (!extracted.failures.empty())
            return fail(Error::backend(fmt::format("{}: {}", extracted.failures.front().entry, extracted.failures.front().message)));
    }
    for (const auto& c : carried) {
        const Entry& e = entries[c.index];
        io::IoResult<void> made;
        if (e.is_folder()) {
            made = make_folder(root, c.relative);
        } else if (e.kind == EntryKind::HardLink) {
            made = make_hardlink(root, c.relative, placed[*c.link_source]);
        } else if (e.kind == EntryKind::Symlink) {
            std::string target;
            if (e.link_target) {
                target = *e.link_target;
            } else {
                ZK_TRY(stored, stored_link_target(*backend, c.index, open_ctx));
                target = std::move(stored);
            }
            if (target.empty() || target.find('\0') != std::string::npos) return fail(cannot_carry(e));
            made = make_symlink(root, c.relative, target);
        }
        if (!made) return fail(cannot_carry(e));
    }
    // Deepest first, so that a folder's permissions never stand in the way of one inside it.
    std::vector<const Carried*> folders;
    for (const auto& c : carried)
        if (entries[c.index].is_folder()) folders.push_back(&c);
    std::sort(folders.begin(), folders.end(), [](const Carried* a, const Carried* b) { return a->relative > b->relative; });
    for (const Carried* c : folders) {
        const Entry& e = entries[c->index];
        if (!make_folder_final(root, c->relative, e.unix_mode.value_or(0755))) return fail(cannot_carry(e));
    }

    CreateOptions o = options.clone();
    o.volume_size.reset();
    o.lock = false;
    o.format = uint8_t(Format::Rar);
    if (!o.password && backend->password()) {
        o.password = *backend->password();
        if (backend->info().names_encrypted) o.encrypt_names = true;
    }
    if (!o.comment && backend->info().comment) o.comment = backend->info().comment;

    std::vector<create::InputItem> items;
    items.reserve(carried.size() + plan.adds.size());
    for (const auto& c : carried) {
        const Entry& e = entries[c.index];
        create::InputItem item;
        item.source = root / c.relative;
        const std::string* renamed = plan.renamed(c.index);
        item.name = renamed ? *renamed : e.name;
        struct stat st {};
        if (::lstat(item.source.c_str(), &st) != 0) return fail(cannot_carry(e));
        if (e.kind == EntryKind::Symlink && S_ISLNK(st.st_mode)) {
            item.kind = 2;
            item.modified = e.modified;
        } else if (e.is_folder() && S_ISDIR(st.st_mode)) {
            item.kind = 1;
            item.modified = e.modified;
        } else if (S_ISREG(st.st_mode) && (e.kind == EntryKind::File || e.kind == EntryKind::HardLink)) {
            item.kind = e.kind == EntryKind::HardLink ? 3 : 0;
            item.size = uint64_t(st.st_size);
            item.modified = modification_time(st);
        } else {
            return fail(cannot_carry(e));
        }
        items.push_back(std::move(item));
    }
    for (const auto& add : plan.adds) items.push_back(add);
    backend.reset();

    CreateSummary summary;
    for (const auto& item : items) {
        if (item.kind != 1) ++summary.entries;
        if (item.kind == 0) summary.bytes += item.size;
    }
    if (ctx.progress) ctx.progress->set_total(summary.bytes);
    ZK_TRY(out, update::temp_file_beside(path));
    ZK_TRY(skipped, write_single(out.writer(), items, o, writer_limits(path, ctx), creation_threads(o, ctx), ctx));
    // The copies are written: the folder goes before the commit, so that not even a kill there
    // leaves it behind.
    work_folder.reset();
    ZK_TRY(size, std::move(out).commit(path, locked.permissions()));
    summary.paths = {path};
    summary.size = size;
    summary.skipped = skipped;
    return summary;
}

}  // namespace arkiv::backend::rar
