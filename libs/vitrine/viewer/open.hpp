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
#include "arkiv/create/inputs.hpp"
#include "arkiv/error.hpp"
#include "arkiv/model.hpp"
#include "vitrine/app/app.hpp"
#include "vitrine/viewer/level.hpp"
#include "vitrine/viewer/listing.hpp"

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

enum class LoadKind : uint8_t { FromDisk = 0, Nested = 1, Reload = 2 };

struct LoadedArchive {
    std::filesystem::path path;
    arkiv::ArchiveInfo info;
    EntryList entries;
    FolderMap folders;
    ArchiveHandle archive;
};

// A load's answer. Dropping it (a stale ticket, a failure) removes the nested copy's folder.
struct Loaded {
    uint64_t ticket = 0;
    LoadLocation location;
    std::string name;
    TempFolder temp_folder;
    LoadKind kind = LoadKind::FromDisk;
    std::optional<arkiv::Password> password;
    bool remember = false;
    std::optional<std::string> first_folder;
    arkiv::Result<LoadedArchive> outcome = std::unexpected(arkiv::Error::backend("not loaded"));
};

// A viewed entry's copy, or the text of why there is none.
struct EntryReady {
    std::expected<std::filesystem::path, std::string> file;
    std::filesystem::path archive;
    std::string entry_path;
    bool watch = false;
};

struct AddItems {
    std::string context;  // "Add"
    std::filesystem::path archive;
    std::expected<std::vector<arkiv::create::InputItem>, std::string> items;
};

using WorkerEvent = std::variant<Loaded, EntryReady, AddItems>;

// How a worker reaches its window: send gives false when the window is gone (the event is dropped).
struct WorkerPort {
    std::function<bool(WorkerEvent)> send;
    std::function<void()> repaint;
};

struct LoadRequest {
    WorkerPort port;
    LoadLocation location;
    std::string name;
    TempFolder temp_folder;
    std::optional<arkiv::Password> password;
    bool remember = false;
    LoadKind kind = LoadKind::FromDisk;
    std::optional<std::string> first_folder;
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

// Raises the open generation, shows the opening state and starts the loader thread.
void start_loader(Listing& listing, WindowServices& services, const WorkerPort& port, double now, LoadLocation location,
                  std::string name, TempFolder temp_folder, std::optional<arkiv::Password> password, bool remember,
                  LoadKind kind, std::optional<std::string> first_folder);
// The loader's body (run on its own thread by start_loader).
void open_entry_worker(LoadRequest request);

// Puts a successful load of the current ticket on the path stack (a nested archive on top, any
// other replacing the stack), numbered from the shared counter, and lists it: its first folder when
// that exists, else its root. False, with nothing changed, for a stale ticket or a failed load; the
// window then shows the error or asks for the password.
bool install_loaded(Listing& listing, app::AppShared& app, WindowServices& services, Loaded& loaded);

// Starts opening an archive: a disk file with its session password, or a nested entry with the
// password it came with and a new private "nested-" folder. A reload keeps the shown folder.
void open_entry_externally(Listing& listing, app::AppShared& app, WindowServices& services, const WorkerPort& port,
                           double now, LoadLocation location, std::string name, LoadKind kind);

// Extracts one entry into its view folder and answers with EntryReady.
void open_externally_worker(WorkerPort port, ArchiveHandle archive, uint32_t index, std::string entry_path,
                            std::string name, std::optional<arkiv::Password> password, std::filesystem::path folder,
                            std::filesystem::path archive_path, bool watch);

}  // namespace vitrine::viewer
