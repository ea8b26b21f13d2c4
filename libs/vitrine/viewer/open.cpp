/*
 * Loads archives and single entries on detached threads and hands the results back to a window as
 * events. open_entry_externally turns a location into a request and a password, start_loader
 * stamps the request with a ticket, and open_entry_worker opens and lists the archive, first
 * copying a nested entry to disk through extract_entry_to. open_externally_worker needs just that
 * copy. The workers own their inputs by value and share nothing with the window but the archive
 * handle, whose mutex makes extractions from one archive take turns.
 */
#include "vitrine/viewer/open.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <thread>

#include "arkiv/archive.hpp"
#include "arkiv/backend/common/paths.hpp"
#include "osbridge/paths.hpp"

namespace vitrine::viewer {

namespace fs = std::filesystem;

namespace {

// Takes codes whose value is an errno number, as the POSIX calls and std::filesystem give here.
arkiv::Error io_error(const std::error_code& error) {
    return arkiv::Error::io(codecs::io::IoError::from_errno(error.value()));
}

arkiv::OpContext context_with(const std::optional<arkiv::Password>& password) {
    arkiv::OpContext ctx = arkiv::OpContext::create();
    // The password is answered by a preset prompter, so the backend can ask for it as it would ask
    // a user. Without one the context stays as create() made it.
    if (password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(*password);
    return ctx;
}

// Writes all of data, retrying interrupted calls.
std::error_code write_all(int fd, std::span<const uint8_t> data) {
    while (!data.empty()) {
        // A write may take less than it was given: of 8192 bytes it may accept 5000, and the next
        // round then offers the remaining 3192.
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return {errno, std::generic_category()};
        }
        data = data.subspan(size_t(written));
    }
    return {};
}

}  // namespace

std::expected<fs::path, std::string> temp_base(const app::AppShared& app) {
    fs::path base = osbridge::paths::temp_folder().parent_path();
    std::error_code ec;
    // The error code overload keeps an unreadable or missing folder from throwing; it counts as no
    // folder, and the system's one stays in use.
    if (app.settings.temp_dir && fs::is_directory(*app.settings.temp_dir, ec)) base = *app.settings.temp_dir;
    auto folder = osbridge::paths::private_temp_folder(base);
    if (!folder) return std::unexpected(folder.error().message());
    return *folder;
}

std::expected<fs::path, std::string> make_temp_folder(app::AppShared& app, std::string_view prefix) {
    auto base = temp_base(app);
    if (!base) return base;
    auto folder = osbridge::paths::make_private_folder(*base, prefix, app.temp_counter);
    if (!folder) return std::unexpected(folder.error().message());
    return *folder;
}

arkiv::Result<fs::path> extract_entry_to(const ArchiveHandle& archive, uint32_t index, std::string_view name,
                                         const std::optional<arkiv::Password>& password, const fs::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error(ec));
    // The name is checked before the entry is opened or a file created, so a refused name writes
    // no file.
    auto file = arkiv::backend::common::join_entry_path(folder, name);
    if (!file) return std::unexpected(file.error());
    arkiv::OpContext ctx = context_with(password);
    // Held until the function returns, across opening the entry and all its reads. The reader is
    // declared later and so is destroyed first, while the lock is still held.
    std::lock_guard lock(archive->mutex);
    auto reader = archive->archive.backend->open_entry(index, ctx);
    if (!reader) return std::unexpected(reader.error());
    // Created after the entry has opened, so that an entry refused at that point leaves no empty
    // file behind.
    auto fd = osbridge::paths::create_private_file(*file);
    if (!fd) return std::unexpected(io_error(fd.error()));
    std::array<uint8_t, 8192> chunk;
    // Starts as success and is replaced by the first failure; the loop's exits all lead to the
    // close and the clean-up below.
    arkiv::Result<fs::path> result = *file;
    for (;;) {
        auto got = (*reader)->read(chunk);
        if (!got) {
            // A read failure can carry an archive error inside it. Unwrapping that one keeps its
            // tag, by which the window tells password trouble from other errors.
            const arkiv::Error* carried = arkiv::Error::carried_by(got.error());
            result = std::unexpected(carried ? *carried : arkiv::Error::io(got.error()));
            break;
        }
        // Zero bytes mark the end. With a reader that fills the buffer, a 20000-byte entry comes
        // as 8192, 8192 and 3616 bytes, then 0.
        if (*got == 0) break;
        if (std::error_code written = write_all(*fd, std::span(chunk).first(*got))) {
            result = std::unexpected(io_error(written));
            break;
        }
    }
    // The close comes first in the condition so that it runs after a failure too. Its own error,
    // which can be a delayed write failure, counts only when nothing failed earlier.
    if (::close(*fd) != 0 && result) result = std::unexpected(io_error({errno, std::generic_category()}));
    // A copy cut short is not left to be mistaken for the entry.
    if (!result) fs::remove(*file, ec);
    return result;
}

void start_loader(Listing& listing, WindowServices& services, const WorkerPort& port, double now, LoadLocation location,
                  OpenRequest request, std::optional<arkiv::Password> password, bool remember) {
    // Each load gets a higher number than the one before; the answer brings it back, and
    // apply_loaded drops an answer whose number is not the awaited one.
    const uint64_t ticket = ++listing.open_generation;
    // Copies the name while the request still has it: the request is moved away below.
    listing.loading = Loading{request.display_name, ticket, now};
    services.clear_pending_open();
    LoadRequest load{port, std::move(location), std::move(request), std::move(password), remember, ticket};
    // Nobody joins the thread, so it must not refer to the listing or the services; all it uses
    // travels in the LoadRequest.
    std::thread(open_entry_worker, std::move(load)).detach();
}

void open_entry_worker(LoadRequest load) {
    auto result = std::make_unique<LoadResult>();
    result->ticket = load.ticket;
    result->remember = load.remember;
    // Kept in the result whether the open succeeds or not, so that the window can tell a wrong
    // password from one never given.
    result->password = std::move(load.password);
    auto open = [&]() -> arkiv::Result<ArchiveLevel> {
        OpenRequest& request = load.request;
        if (auto* entry = std::get_if<EntryLocation>(&load.location)) {
            if (!request.temp_folder) return std::unexpected(arkiv::Error::backend("no temporary folder"));
            auto copy =
                extract_entry_to(entry->archive, entry->index, entry->name, entry->password, *request.temp_folder);
            // The parent is not needed once the copy is written; its password goes with it.
            entry->archive.reset();
            entry->password.reset();
            if (!copy) return std::unexpected(copy.error());
            // From here a nested archive is opened like a disk file, and a retry with another
            // password can start from this copy.
            request.archive = *copy;
        }
        arkiv::OpContext ctx = context_with(result->password);
        auto opened = arkiv::open(request.archive, ctx);
        if (!opened) return std::unexpected(opened.error());
        ArchiveLevel level;
        level.name = request.display_name;
        level.path = request.archive;
        level.info = opened->backend->info();
        auto listed = opened->backend->entries();
        // The level gets its own copy of the entries, taken before the opened archive is moved
        // into the shared handle.
        auto entries = std::make_shared<std::vector<arkiv::Entry>>(listed.begin(), listed.end());
        level.folders = build_folder_map(*entries);
        level.entries = std::move(entries);
        level.archive = std::make_shared<SharedArchive>();
        level.archive->archive = std::move(*opened);
        level.password = result->password;
        level.temp_folder = TempFolder(request.temp_folder);
        return level;
    };
    arkiv::Result<ArchiveLevel> level = open();
    if (level) result->outcome = std::move(*level);
    else result->outcome = std::move(level.error());
    // Moved only now because the lambda works on load.request. It goes back after a failure as
    // well, bringing the temporary folder for a retry or for removal.
    result->request = std::move(load.request);
    if (load.port.send(Loaded{std::move(result)})) load.port.repaint();
}

void open_entry_externally(Listing& listing, app::AppShared& app, WindowServices& services, const WorkerPort& port,
                           double now, LoadLocation location, std::string name, LoadKind kind) {
    OpenRequest request{.display_name = std::move(name), .kind = kind};
    std::optional<arkiv::Password> password;
    if (auto* disk = std::get_if<DiskLocation>(&location)) {
        request.archive = disk->path;
        password = services.session_password_for(disk->path);
    } else {
        // Copied, not moved: the location keeps its password for extracting the entry, while this
        // one is tried on the nested archive itself.
        password = std::get<EntryLocation>(location).password;
        // Without a folder the loader answers "no temporary folder".
        if (auto folder = make_temp_folder(app, "nested")) request.temp_folder = *folder;
    }
    // Taken from the innermost level; apply_loaded uses it if the reloaded archive still has that
    // folder.
    if (kind == LoadKind::Reload && !listing.path_stack.empty())
        request.first_folder = listing.path_stack.back().current_folder;
    start_loader(listing, services, port, now, std::move(location), std::move(request), std::move(password), false);
}

void open_externally_worker(WorkerPort port, ArchiveHandle archive, uint32_t index, std::string entry_path,
                            std::string name, std::optional<arkiv::Password> password, fs::path folder,
                            fs::path archive_path, bool watch) {
    auto copy = extract_entry_to(archive, index, name, password, folder);
    // The handle is given up before the answer is sent, so this worker no longer keeps the archive
    // alive.
    archive.reset();
    EntryReady ready;
    if (copy) {
        // The archive path, entry path and password go along so that a watched file can be traced
        // to the entry it came from.
        ready.result = ReadyEntry{*copy, std::move(archive_path), std::move(entry_path), std::move(password), watch};
    } else {
        password.reset();
        ready.result = "Cannot open " + name + ": " + copy.error().display();
    }
    if (port.send(std::move(ready))) port.repaint();
}

}  // namespace vitrine::viewer
