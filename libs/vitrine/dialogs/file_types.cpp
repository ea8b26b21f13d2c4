/*
 * Keeps the table of archive file extensions and the logic for making this application their
 * default handler. A position in FILE_TYPE_EXTENSIONS is the common key: current and checked in
 * the state hold one flag for it, for what the desktop has now and for what the user ticked.
 * Applying goes from ticked extensions to archive types, from those to MIME names, and from those
 * to the store, after which current is read again. Call ensure_read before anything that changes
 * ticks, because those functions resize current, and its full length is what marks the state as
 * read.
 */
#include "vitrine/dialogs/file_types.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vitrine::dialogs {

// The order gives each extension its index in current and checked ("7z" is 0, "zip" is 1), so
// reordering the list changes the meaning of flags already held. The entries are lower case
// without a dot, the form the lookups compare with.
const std::array<std::string_view, FILE_TYPE_COUNT> FILE_TYPE_EXTENSIONS{
    "7z",  "zip", "zipx", "rar", "tar",  "gz",   "gzip", "tgz",  "tpz",  "bz2",    "bzip2",  "tbz",     "tbz2",  "tb2",
    "xz",  "txz", "lzma", "lz",  "tlz",  "zst",  "zstd", "tzst", "br",   "brotli", "tbr",    "lrz",     "lrzip", "tlrz",
    "aar", "yaa", "z",    "taz", "cab",  "arj",  "lzh",  "lha",  "ace",  "iso",    "udf",    "dmg",     "wim",   "swm",
    "esd", "uue", "uu",   "001", "cpio", "cpgz", "pax",  "spk",  "rpm",  "xip",    "wpress", "is3",     "cpt",   "msi",
    "jar", "war", "ipa",  "apk", "appx", "xpi",  "vhd",  "vhdx", "vmdk", "vdi",    "qcow2",  "squashfs"};

// Each extension of the list above appears in exactly one kind here, so ticking all groups equals
// ticking everything. The first group must stay first: tick_common takes it by position.
const std::vector<FileTypeGroup> FILE_TYPE_GROUPS{
    {"Common archives",
     {{"ZIP", {"zip", "zipx"}},
      {"7-Zip", {"7z"}},
      {"RAR", {"rar"}},
      {"TAR", {"tar"}},
      {"GZip", {"gz", "gzip", "tgz", "tpz"}},
      {"BZip2", {"bz2", "bzip2", "tbz", "tbz2", "tb2"}},
      {"XZ / LZMA", {"xz", "txz", "lzma"}},
      {"Zstandard", {"zst", "zstd", "tzst"}},
      {"Brotli", {"br", "brotli", "tbr"}},
      {"Lrzip", {"lrz", "lrzip", "tlrz"}},
      {"Apple Archive", {"aar", "yaa"}}}},
    {"Other archives",
     {{"CAB & MSI", {"cab", "msi"}},
      {"LZH", {"lzh", "lha"}},
      {"ARJ", {"arj"}},
      {"ACE", {"ace"}},
      {"Lzip", {"lz", "tlz"}},
      {"Unix Compress", {"z", "taz"}},
      {"CPIO & PAX", {"cpio", "cpgz", "pax", "spk"}},
      {"Packages", {"rpm", "jar", "war", "ipa", "apk", "appx", "xpi", "xip"}},
      {"Legacy", {"wpress", "is3", "cpt"}},
      {"UUEncode", {"uue", "uu"}},
      {"Split volumes", {"001"}}}},
    {"Disk images",
     {{"ISO & DMG", {"iso", "udf", "dmg"}},
      {"Windows Image", {"wim", "swm", "esd"}},
      {"Virtual disks", {"vhd", "vhdx", "vmdk", "vdi", "qcow2"}},
      {"SquashFS", {"squashfs"}}}},
};

// Each extension of the list belongs to exactly one type, and archive_type_for returns the first
// match. A type with no MIME type here needs an entry in SYSTEM_NAMES under the same identifier,
// or it can be neither read nor set. Pointers to these entries are handed out, which works because
// the vector is constant.
const std::vector<ArchiveType> ARCHIVE_TYPES{
    {"public.zip-archive", "ZIP archive", std::nullopt, {"zip"}},
    {"org.gnu.gnu-zip-archive", "GZip archive", std::nullopt, {"gz", "gzip"}},
    {"org.gnu.gnu-zip-tar-archive", "Tar GZip archive", std::nullopt, {"tgz"}},
    {"public.tar-archive", "TAR archive", std::nullopt, {"tar"}},
    {"public.bzip2-archive", "BZip2 archive", std::nullopt, {"bz2", "bzip2"}},
    {"public.tar-bzip2-archive", "Tar BZip2 archive", std::nullopt, {"tbz", "tbz2", "tb2"}},
    {"public.z-archive", "Z archive", std::nullopt, {"z"}},
    {"public.cpio-archive", "CPIO archive", std::nullopt, {"cpio"}},
    {"public.iso-image", "ISO image", std::nullopt, {"iso"}},
    {"com.rarlab.rar-archive", "RAR archive", "application/vnd.rar", {"rar"}},
    {"org.7-zip.7-zip-archive", "7z archive", "application/x-7z-compressed", {"7z"}},
    {"com.velmora.zarnik.zipx", "ZIPX archive", "application/zip", {"zipx"}},
    {"org.tukaani.xz-archive", "XZ archive", "application/x-xz", {"xz"}},
    {"com.velmora.zarnik.txz", "Tar XZ archive", "application/x-xz-compressed-tar", {"txz"}},
    {"org.tukaani.lzma-archive", "LZMA archive", "application/x-lzma", {"lzma"}},
    {"com.facebook.zstd-archive", "Zstandard archive", "application/zstd", {"zst", "zstd"}},
    {"com.velmora.zarnik.tzst", "Tar Zstandard archive", "application/x-zstd-compressed-tar", {"tzst"}},
    {"org.nongnu.lzip-archive", "Lzip archive", "application/x-lzip", {"lz"}},
    {"com.velmora.zarnik.tlz", "Tar Lzip archive", "application/x-lzip-compressed-tar", {"tlz"}},
    {"com.velmora.zarnik.tpz", "Tar compressed archive", "application/x-compressed-tar", {"tpz", "taz"}},
    {"com.microsoft.cab-archive", "CAB archive", "application/vnd.ms-cab-compressed", {"cab"}},
    {"com.velmora.zarnik.arj", "ARJ archive", "application/x-arj", {"arj"}},
    {"com.velmora.zarnik.lzh", "LZH archive", "application/x-lzh-compressed", {"lzh", "lha"}},
    {"com.velmora.zarnik.ace", "ACE archive", "application/x-ace", {"ace"}},
    {"com.microsoft.wim-archive", "WIM image", "application/x-ms-wim", {"wim", "swm", "esd"}},
    {"com.velmora.zarnik.uue", "UUEncoded file", "application/x-uuencoded", {"uue", "uu"}},
    {"com.velmora.zarnik.udf", "UDF image", "application/x-cd-image", {"udf"}},
    {"com.velmora.zarnik.split", "Split archive volume", "application/x-split-archive", {"001"}},
    {"org.rpm.rpm-package", "RPM package", "application/x-rpm", {"rpm"}},
    {"com.velmora.zarnik.diskimage",
     "Disk image",
     "application/x-qemu-disk",
     {"vhd", "vhdx", "vmdk", "vdi", "qcow2", "squashfs"}},
    {"com.velmora.zarnik.brotli", "Brotli archive", "application/x-brotli", {"br", "brotli"}},
    {"com.velmora.zarnik.tbr", "Tar Brotli archive", "application/x-brotli-compressed-tar", {"tbr"}},
    {"com.velmora.zarnik.lrzip", "Lrzip archive", "application/x-lrzip", {"lrz", "lrzip"}},
    {"com.velmora.zarnik.tlrz", "Tar Lrzip archive", "application/x-lrzip-compressed-tar", {"tlrz"}},
    {"com.apple.archive", "Apple Archive", "application/x-apple-archive", {"aar", "yaa"}},
    {"com.apple.disk-image-udif", "DMG disk image", std::nullopt, {"dmg"}},
    {"com.velmora.zarnik.cpgz", "CPIO GZip archive", "application/x-cpio-compressed", {"cpgz"}},
    {"com.velmora.zarnik.pax", "PAX archive", "application/x-tar", {"pax"}},
    {"com.velmora.zarnik.spk", "Synology package", "application/x-synology-spk", {"spk"}},
    {"com.apple.xip-archive", "Signed XAR archive", "application/x-xip", {"xip"}},
    {"com.velmora.zarnik.wpress", "WPRESS archive", "application/x-wpress", {"wpress"}},
    {"com.velmora.zarnik.is3", "InstallShield 3 archive", "application/x-installshield-z", {"is3"}},
    {"com.velmora.zarnik.cpt", "Compact Pro archive", "application/mac-compactpro", {"cpt"}},
    {"com.microsoft.msi-installer", "Windows Installer package", "application/x-msi", {"msi"}},
    {"com.sun.java-archive", "Java archive", std::nullopt, {"jar"}},
    {"com.velmora.zarnik.war", "Web application archive", "application/java-archive", {"war"}},
    {"com.apple.itunes.ipa", "iOS App archive", "application/x-ios-app", {"ipa"}},
    {"com.android.package-archive", "Android package", "application/vnd.android.package-archive", {"apk"}},
    {"com.microsoft.appx", "Windows app package", "application/appx", {"appx"}},
    {"org.mozilla.xpinstall", "Mozilla extension package", "application/x-xpinstall", {"xpi"}},
};

namespace {

// The shared MIME database's names of the types that carry no MIME type of their own.
struct SystemName {
    // Both views point at string literals, so they stay valid for the whole run.
    std::string_view identifier, mime_type;
};
constexpr std::array<SystemName, 11> SYSTEM_NAMES{{
    {"public.zip-archive", "application/zip"},
    {"org.gnu.gnu-zip-archive", "application/gzip"},
    {"org.gnu.gnu-zip-tar-archive", "application/x-compressed-tar"},
    {"public.tar-archive", "application/x-tar"},
    {"public.bzip2-archive", "application/x-bzip"},
    {"public.tar-bzip2-archive", "application/x-bzip-compressed-tar"},
    {"public.z-archive", "application/x-compress"},
    {"public.cpio-archive", "application/x-cpio"},
    {"public.iso-image", "application/x-cd-image"},
    {"com.apple.disk-image-udif", "application/x-apple-diskimage"},
    {"com.sun.java-archive", "application/x-java-archive"},
}};

// Strips all leading dots and lowers ASCII letters only: ".ZIP" becomes "zip". Inner dots stay, so
// "tar.gz" remains whole and matches no type.
std::string normalised(std::string_view extension) {
    while (extension.starts_with('.')) extension.remove_prefix(1);
    std::string text(extension);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Compares exactly, without normalising, so callers pass extensions in the table's own spelling.
// An unknown one gives no index and is skipped by the callers.
std::optional<size_t> extension_index(std::string_view extension) {
    auto found = std::find(FILE_TYPE_EXTENSIONS.begin(), FILE_TYPE_EXTENSIONS.end(), extension);
    if (found == FILE_TYPE_EXTENSIONS.end()) return std::nullopt;
    return static_cast<size_t>(found - FILE_TYPE_EXTENSIONS.begin());
}

// Both lists at their full length, so that every index below is in range.
void fit(FileTypesState& state) {
    // Flags already present keep their values and new ones start as false. This also gives current
    // the length that ensure_read takes as already read.
    state.current.resize(FILE_TYPE_COUNT, false);
    state.checked.resize(FILE_TYPE_COUNT, false);
}

}  // namespace

// Accepts any case and leading dots. The result points into ARCHIVE_TYPES, is not owned by the
// caller, and is null for an unknown extension.
const ArchiveType* archive_type_for(std::string_view extension) {
    std::string wanted = normalised(extension);
    for (const ArchiveType& type : ARCHIVE_TYPES)
        if (std::find(type.extensions.begin(), type.extensions.end(), wanted) != type.extensions.end()) return &type;
    return nullptr;
}

// The type's own MIME type comes first, then the name listed for its identifier; an empty view
// means that there is nothing to ask the store about.
std::string_view desktop_type(const ArchiveType& type) {
    if (type.mime_type) return *type.mime_type;
    for (const SystemName& name : SYSTEM_NAMES)
        if (name.identifier == type.identifier) return name.mime_type;
    return {};
}

// Asks the store anew for each extension and replaces current as a whole; the user's ticks are not
// touched. Extensions sharing a MIME name, such as zip and zipx, are asked about under that one
// name.
void read_default_handlers(FileTypesState& state, osbridge::default_apps::Store& store) {
    std::vector<bool> current(FILE_TYPE_COUNT, false);
    for (size_t i = 0; i < FILE_TYPE_COUNT; ++i) {
        const ArchiveType* type = archive_type_for(FILE_TYPE_EXTENSIONS[i]);
        std::string_view name = type ? desktop_type(*type) : std::string_view{};
        current[i] = !name.empty() && store.is_ours(name);
    }
    state.current = std::move(current);
}

// Reads the store once. A later call returns at once and so keeps the user's ticks, which start
// out equal to the present defaults, with no pending changes.
void ensure_read(FileTypesState& state, osbridge::default_apps::Store& store) {
    if (state.current.size() == FILE_TYPE_COUNT) return;
    read_default_handlers(state, store);
    state.checked = state.current;
}

// Several ticked extensions may lead to one type: zst and zstd give a single Zstandard entry. The
// order is that of the extension list, and a checked list shorter than it counts as unticked
// beyond its end.
std::vector<const ArchiveType*> types_to_apply(const FileTypesState& state) {
    std::vector<const ArchiveType*> types;
    for (size_t i = 0; i < FILE_TYPE_COUNT && i < state.checked.size(); ++i) {
        if (!state.checked[i]) continue;
        const ArchiveType* type = archive_type_for(FILE_TYPE_EXTENSIONS[i]);
        if (type && std::find(types.begin(), types.end(), type) == types.end()) types.push_back(type);
    }
    return types;
}

// Only ticked types are set; an unticked default is left as it is. A failed check_known ends the
// attempt before any type is changed, and its text becomes the message.
void apply_file_types(FileTypesState& state, osbridge::default_apps::Store& store) {
    std::vector<const ArchiveType*> types = types_to_apply(state);
    std::optional<std::string> message;
    if (!types.empty()) {
        if (auto known = store.check_known(); !known) {
            message = known.error().message;
        } else {
            // Several identifiers share a MIME type on the desktop (zip and zipx, tgz and tpz).
            std::vector<std::string_view> done;
            for (const ArchiveType* type : types) {
                std::string_view name = desktop_type(*type);
                // These are views into the static tables, so they can be kept in done without
                // copying. With zip and zipx ticked, the second round finds "application/zip"
                // already there and make_ours runs once.
                if (name.empty() || std::find(done.begin(), done.end(), name) != done.end()) continue;
                done.push_back(name);
                // A refused type does not stop the others; the last refusal is the one shown.
                if (auto set = store.make_ours(name); !set)
                    message =
                        fmt::format("Setting the default application for {} failed: {}", name, set.error().message);
            }
        }
    }
    // Assigned on each call, so a success, or an apply with nothing ticked, clears an older
    // message.
    state.message = std::move(message);
    // Current is read back from the store instead of copied from the ticks, so a refused type
    // shows as not set and still counts as a pending change.
    read_default_handlers(state, store);
    fit(state);
}

// Counts extensions, not types: with zip and zipx ticked and neither current, the result is 2
// although both share one MIME name. Unticking a default counts nothing, since applying would not
// change it.
size_t pending_changes(const FileTypesState& state) {
    size_t count = 0;
    for (size_t i = 0; i < FILE_TYPE_COUNT && i < state.checked.size(); ++i)
        if (state.checked[i] && !(i < state.current.size() && state.current[i])) ++count;
    return count;
}

// The first flag means that all are ticked, the second that some but not all are. For zst, zstd
// and tzst with two ticked the result is false, true; an empty list gives false, false. An
// extension missing from the table never counts as ticked, so its list cannot become full.
Ticks ticks_of(const FileTypesState& state, std::span<const std::string_view> extensions) {
    size_t ticked = 0;
    for (std::string_view extension : extensions)
        if (auto i = extension_index(extension); i && *i < state.checked.size() && state.checked[*i]) ++ticked;
    bool all = !extensions.empty() && ticked == extensions.size();
    return {all, ticked > 0 && !all};
}

// Joins the kinds in their order. The views refer to the static text of the groups, so the result
// may outlive the vector it was built from.
std::vector<std::string_view> group_extensions(const FileTypeGroup& group) {
    std::vector<std::string_view> extensions;
    for (const FileKind& kind : group.kinds)
        extensions.insert(extensions.end(), kind.extensions.begin(), kind.extensions.end());
    return extensions;
}

// The lists are brought to full length first, so any index found is in range; current keeps its
// flags and only the ticks change.
void set_ticks(FileTypesState& state, std::span<const std::string_view> extensions, bool value) {
    fit(state);
    for (std::string_view extension : extensions)
        if (auto i = extension_index(extension)) state.checked[*i] = value;
}

// Everything is cleared first, so the result is exactly the first group and not an addition to
// earlier ticks.
void tick_common(FileTypesState& state) {
    tick_none(state);
    std::vector<std::string_view> common = group_extensions(FILE_TYPE_GROUPS.front());
    set_ticks(state, common, true);
}

void tick_all(FileTypesState& state) {
    fit(state);
    std::fill(state.checked.begin(), state.checked.end(), true);
}

void tick_none(FileTypesState& state) {
    fit(state);
    std::fill(state.checked.begin(), state.checked.end(), false);
}

// True when at least one extension is a default now but is no longer ticked, a state that applying
// does not undo. It also arises from a shared MIME name: with only zip ticked and applied, zipx
// becomes current as well while its tick stays off.
bool keeps_unticked_default(const FileTypesState& state, std::span<const std::string_view> extensions) {
    for (std::string_view extension : extensions) {
        auto i = extension_index(extension);
        if (i && *i < state.current.size() && *i < state.checked.size() && state.current[*i] && !state.checked[*i])
            return true;
    }
    return false;
}

// A short label: ".7z" for one, ".zip, .zipx" for two, and for three or more the first two and an
// ellipsis, as in ".xz, .txz, …".
std::string extensions_text(std::span<const std::string_view> extensions) {
    if (extensions.empty()) return {};
    if (extensions.size() == 1) return fmt::format(".{}", extensions[0]);
    if (extensions.size() == 2) return fmt::format(".{}, .{}", extensions[0], extensions[1]);
    return fmt::format(".{}, .{}, \xE2\x80\xA6", extensions[0], extensions[1]);
}

std::optional<std::string> extensions_hover(std::span<const std::string_view> extensions) {
    // The label already shows up to two extensions in full, so a hover text exists only from three
    // on. This limit has to follow the one in extensions_text.
    if (extensions.size() < 3) return std::nullopt;
    std::string text;
    for (std::string_view extension : extensions) {
        if (!text.empty()) text += ", ";
        text += fmt::format(".{}", extension);
    }
    return text;
}

}  // namespace vitrine::dialogs
