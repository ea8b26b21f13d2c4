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

arkiv::Error io_error(const std::error_code& error) {
    return arkiv::Error::io(codecs::io::IoError::from_errno(error.value()));
}

arkiv::OpContext context_with(const std::optional<arkiv::Password>& password) {
    arkiv::OpContext ctx = arkiv::OpContext::create();
    if (password) ctx.prompter = std::make_shared<arkiv::PresetPassword>(*password);
    return ctx;
}

// Writes all of data, retrying interrupted calls.
std::error_code write_all(int fd, std::span<const uint8_t> data) {
    while (!data.empty()) {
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
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_error(ec));
    auto file = arkiv::backend::common::join_entry_path(folder, name);
    if (!file) return std::unexpected(file.error());
    arkiv::OpContext ctx = context_with(password);
    std::lock_guard lock(archive->mutex);
    auto reader = archive->archive.backend->open_entry(index, ctx);
    if (!reader) return std::unexpected(reader.error());
    auto fd = osbridge::paths::create_private_file(*file);
    if (!fd) return std::unexpected(io_error(fd.error()));
    std::array<uint8_t, 8192> chunk;
    arkiv::Result<fs::path> result = *file;
    for (;;) {
        auto got = (*reader)->read(chunk);
        if (!got) {
            const arkiv::Error* carried = arkiv::Error::carried_by(got.error());
            result = std::unexpected(carried ? *carried : arkiv::Error::io(got.error()));
            break;
        }
        if (*got == 0) break;
        if (std::error_code written = write_all(*fd, std::span(chunk).first(*got))) {
            result = std::unexpected(io_error(written));
            break;
        }
    }
    if (::close(*fd) != 0 && result) result = std::unexpected(io_error({errno, std::generic_category()}));
    // A copy cut short is not left to be mistaken for the entry.
    if (!result) fs::remove(*file, ec);
    return result;
}

void start_loader(Listing& listing, WindowServices& services, const WorkerPort& port, double now, LoadLocation location,
                  std::string name, TempFolder temp_folder, std::optional<arkiv::Password> password, bool remember,
                  LoadKind kind, std::optional<std::string> first_folder) {
    const uint64_t ticket = ++listing.open_generation;
    listing.loading = Loading{name, ticket, now};
    services.clear_pending_open();
    LoadRequest request{
        port, std::move(location),     std::move(name), std::move(temp_folder), std::move(password), remember,
        kind, std::move(first_folder), ticket};
    std::thread(open_entry_worker, std::move(request)).detach();
}

void open_entry_worker(LoadRequest request) {
    Loaded loaded;
    loaded.ticket = request.ticket;
    loaded.name = std::move(request.name);
    loaded.kind = request.kind;
    loaded.remember = request.remember;
    loaded.first_folder = std::move(request.first_folder);
    loaded.password = std::move(request.password);

    auto load = [&]() -> arkiv::Result<LoadedArchive> {
        fs::path archive_path;
        if (auto* entry = std::get_if<EntryLocation>(&request.location)) {
            if (!request.temp_folder.path()) return std::unexpected(arkiv::Error::backend("no temporary folder"));
            auto copy = extract_entry_to(entry->archive, entry->index, entry->name, entry->password,
                                         *request.temp_folder.path());
            if (!copy) return std::unexpected(copy.error());
            archive_path = *copy;
            entry->archive.reset();  // the parent is not needed once the copy is written
            entry->password.reset();
        } else {
            archive_path = std::get<DiskLocation>(request.location).path;
        }
        arkiv::OpContext ctx = context_with(loaded.password);
        auto opened = arkiv::open(archive_path, ctx);
        if (!opened) return std::unexpected(opened.error());
        LoadedArchive out;
        out.path = archive_path;
        out.info = opened->backend->info();
        auto listed = opened->backend->entries();
        auto entries = std::make_shared<std::vector<arkiv::Entry>>(listed.begin(), listed.end());
        out.folders = build_folder_map(*entries);
        out.entries = std::move(entries);
        out.archive = std::make_shared<SharedArchive>();
        out.archive->archive = std::move(*opened);
        return out;
    };
    loaded.outcome = load();
    if (auto* entry = std::get_if<EntryLocation>(&request.location)) entry->password.reset();
    loaded.location = std::move(request.location);
    loaded.temp_folder = std::move(request.temp_folder);
    WorkerPort port = std::move(request.port);
    port.send(std::move(loaded));
    port.repaint();
}

bool install_loaded(Listing& listing, app::AppShared& app, WindowServices& services, Loaded& loaded) {
    if (loaded.ticket != listing.open_generation || !loaded.outcome) return false;
    LoadedArchive& archive = *loaded.outcome;
    ArchiveLevel level;
    level.name = loaded.name;
    level.path = archive.path;
    level.info = archive.info;
    level.archive = std::move(archive.archive);
    level.entries = std::move(archive.entries);
    level.folders = std::move(archive.folders);
    level.password = std::move(loaded.password);
    level.number = app.temp_counter++;
    level.temp_folder = std::move(loaded.temp_folder);
    if (loaded.first_folder && level.folders.contains(*loaded.first_folder))
        level.current_folder = *loaded.first_folder;
    listing.loading.reset();
    if (loaded.kind != LoadKind::Nested) {
        listing.path_stack.clear();
        if (loaded.kind == LoadKind::FromDisk && level.path.has_parent_path())
            listing.current_folder = level.path.parent_path();
    }
    listing.path_stack.push_back(std::move(level));
    listing.filter_text.clear();
    rebuild_rows(listing, app, services);
    return true;
}

void open_entry_externally(Listing& listing, app::AppShared& app, WindowServices& services, const WorkerPort& port,
                           double now, LoadLocation location, std::string name, LoadKind kind) {
    std::optional<arkiv::Password> password;
    TempFolder temp_folder;
    if (auto* disk = std::get_if<DiskLocation>(&location)) {
        password = services.session_password_for(disk->path);
    } else {
        password = std::get<EntryLocation>(location).password;
        // Without a folder the loader answers "no temporary folder".
        if (auto folder = make_temp_folder(app, "nested")) temp_folder = TempFolder(*folder);
    }
    std::optional<std::string> first_folder;
    if (kind == LoadKind::Reload && !listing.path_stack.empty())
        first_folder = listing.path_stack.back().current_folder;
    start_loader(listing, services, port, now, std::move(location), std::move(name), std::move(temp_folder),
                 std::move(password), false, kind, std::move(first_folder));
}

void open_externally_worker(WorkerPort port, ArchiveHandle archive, uint32_t index, std::string entry_path,
                            std::string name, std::optional<arkiv::Password> password, fs::path folder,
                            fs::path archive_path, bool watch) {
    auto copy = extract_entry_to(archive, index, name, password, folder);
    password.reset();
    archive.reset();
    EntryReady ready;
    if (copy) ready.file = *copy;
    else ready.file = std::unexpected("Cannot open " + name + ": " + copy.error().display());
    ready.archive = std::move(archive_path);
    ready.entry_path = std::move(entry_path);
    ready.watch = watch;
    port.send(std::move(ready));
    port.repaint();
}

}  // namespace vitrine::viewer
