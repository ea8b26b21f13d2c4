// Opening archives in a window: the loader thread that opens an archive file or a nested entry's
// copy, the extraction of one entry to a private temporary folder, and the viewing worker. Workers
// talk to the window only through its port: one event each, then a repaint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "arkiv/context.hpp"
#include "arkiv/error.hpp"
#include "arkiv/model.hpp"
#include "vitrine/app/app.hpp"
#include "vitrine/viewer/level.hpp"
#include "vitrine/viewer/listing.hpp"
#include "vitrine/viewer/window_event.hpp"

namespace vitrine::viewer {

struct DiskLocation {
    std::filesystem::path path;
};
struct EntryLocation {
    ArchiveHandle archive;  // the parent level's
    uint32_t index = 0;
    std::string name;  // the entry's row name
    std::optional<arkiv::Password> password;
};
using LoadLocation = std::variant<DiskLocation, EntryLocation>;

// How a worker reaches its window: send gives false when the window is gone (the event is dropped).
struct WorkerPort {
    std::function<bool(WindowEvent)> send;
    std::function<void()> repaint;
};

struct LoadRequest {
    WorkerPort port;
    LoadLocation location;
    // The archive file's path is filled in by the loader for an entry location (its copy), so that
    // the open can be tried again from the copy when it stops for a password.
    OpenRequest request;
    std::optional<arkiv::Password> password;
    bool remember = false;
    uint64_t ticket = 0;
};

// The program's private temporary folder: under the settings' temporary folder when it names an
// existing folder, else under the system's (see osbridge::paths::private_temp_folder).
std::expected<std::filesystem::path, std::string> temp_base(const app::AppShared& app);
// A new private "{prefix}-{pid}-{n}" folder in it, n from the shared counter.
std::expected<std::filesystem::path, std::string> make_temp_folder(app::AppShared& app, std::string_view prefix);

// Writes one entry into folder under its name (which must stay inside the folder) as a new file that
// is never executable, holding the archive's mutex for the copy. File-system failures are Io.
arkiv::Result<std::filesystem::path> extract_entry_to(const ArchiveHandle& archive, uint32_t index,
                                                      std::string_view name,
                                                      const std::optional<arkiv::Password>& password,
                                                      const std::filesystem::path& folder);

// Raises the open generation, shows the opening state, drops a waiting password prompt and starts
// the loader thread. For an entry location the request's archive path is filled in by the loader.
void start_loader(Listing& listing, WindowServices& services, const WorkerPort& port, double now, LoadLocation location,
                  OpenRequest request, std::optional<arkiv::Password> password, bool remember);
// The loader's body (run on its own thread by start_loader): copies a nested entry into its
// folder, opens the archive with the password, lists it and answers with Loaded.
void open_entry_worker(LoadRequest request);

// Starts opening an archive: a disk file with its session password, or a nested entry with the
// password it came with and a new private "nested-" folder. A reload keeps the shown folder.
void open_entry_externally(Listing& listing, app::AppShared& app, WindowServices& services, const WorkerPort& port,
                           double now, LoadLocation location, std::string name, LoadKind kind);

// Extracts one entry into its view folder and answers with EntryReady.
void open_externally_worker(WorkerPort port, ArchiveHandle archive, uint32_t index, std::string entry_path,
                            std::string name, std::optional<arkiv::Password> password, std::filesystem::path folder,
                            std::filesystem::path archive_path, bool watch);

}  // namespace vitrine::viewer
