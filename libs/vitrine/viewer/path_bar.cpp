/*
 * Translates between a window's location and text, in both directions. build_crumbs turns the
 * listing's state into labelled targets, from the disk folders when no archive is open and from
 * the stack of levels otherwise. resolve_address goes the other way and sorts a typed address into
 * one of four outcomes, looking in the open archive's folder map before it asks the disk. Neither
 * changes the listing.
 */
#include "vitrine/viewer/path_bar.hpp"

#include <algorithm>
#include <system_error>

#include "codecs/utf8.hpp"
#include "vitrine/text.hpp"

namespace vitrine::viewer {

namespace fs = std::filesystem;

namespace {

// Bytes that are not valid UTF-8 are replaced, so the text is for labels; crumb targets keep the
// path itself.
std::string text_of(const fs::path& path) { return codecs::utf8_lossy(path.native()); }

bool is_normal_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// A folder's label: its last component when that is a normal name, else the path without trailing
// separators ("/" when nothing is left).
std::string folder_label(const fs::path& folder) {
    fs::path name = folder.filename();
    if (is_normal_name(name)) return text_of(name);
    // Reached for "/" and for a path ending in a separator: "/srv/data/" has an empty last
    // component and is labelled "/srv/data".
    std::string text = text_of(folder);
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text.empty() ? "/" : text;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::vector<Crumb> build_crumbs(const Listing& listing) {
    std::vector<Crumb> crumbs;
    if (listing.path_stack.empty()) {
        std::vector<fs::path> chain;
        // Climbs from the current folder until the parent is empty (a relative path) or the folder
        // itself (the root). "/srv/data" collects "/srv/data", "/srv" and "/", which the reversal
        // turns into the crumbs "/", "srv" and "data".
        for (fs::path folder = listing.current_folder;;) {
            chain.push_back(folder);
            fs::path parent = folder.parent_path();
            if (parent.empty() || parent == folder) break;
            folder = std::move(parent);
        }
        std::ranges::reverse(chain);
        for (size_t i = 0; i < chain.size(); ++i)
            crumbs.push_back(
                {folder_label(chain[i]), CrumbTarget{CrumbTarget::Folder{chain[i]}}, i == 0 ? GLYPH_DRIVE : nullptr});
        return crumbs;
    }
    const ArchiveLevel& outer = listing.path_stack.front();
    // An archive given by a bare file name has no parent to show either.
    if (!outer.temp_folder.path() && outer.path.has_parent_path()) {
        fs::path folder = outer.path.parent_path();
        fs::path name = folder.filename();
        crumbs.push_back({is_normal_name(name) ? text_of(name) : text_of(folder),
                          CrumbTarget{CrumbTarget::Folder{folder}}, GLYPH_DRIVE});
    }
    for (size_t i = 0; i < listing.path_stack.size(); ++i)
        crumbs.push_back({listing.path_stack[i].name, CrumbTarget{CrumbTarget::InArchive{i, ""}}, GLYPH_ARCHIVE});
    // The stack is not empty here, so the subtraction cannot wrap.
    const size_t innermost = listing.path_stack.size() - 1;
    std::string_view rest = listing.path_stack.back().current_folder;
    std::string so_far;
    // Each segment's target is the path gathered so far: "docs//img" gives "docs" leading to
    // "docs" and "img" leading to "docs/img", the empty segment being skipped.
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty()) continue;
        so_far = so_far.empty() ? std::string(segment) : so_far + "/" + std::string(segment);
        crumbs.push_back({std::string(segment), CrumbTarget{CrumbTarget::InArchive{innermost, so_far}}, nullptr});
    }
    return crumbs;
}

AddressTarget resolve_address(const Listing& listing, std::string_view typed) {
    const std::string_view text = trim(typed);
    // With nested levels open, or none, the address goes straight to the disk lookup.
    if (listing.path_stack.size() == 1) {
        const ArchiveLevel& level = listing.path_stack.front();
        const std::string& archive = level.path.native();
        // The size is compared first, so the index is read only when a character follows the
        // archive's path.
        if (text.starts_with(archive) && (text.size() == archive.size() || is_separator(text[archive.size()]))) {
            std::string_view rest = text.substr(archive.size());
            while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
            while (!rest.empty() && is_separator(rest.back())) rest.remove_suffix(1);
            // For the archive "/a/b.zip", typing "/a/b.zip/docs\img/" leaves "docs\img" and looks
            // up "docs/img". A miss is reported at once, without trying the disk.
            std::string folder(rest);
            std::ranges::replace(folder, '\\', '/');
            if (level.folders.contains(folder)) return ArchiveFolder{std::move(folder)};
            return NotFound{std::string(text) + " was not found"};
        }
    }
    fs::path path{std::string(text)};
    std::error_code ec;
    // Empty text skips the disk and keeps a status that is neither folder nor file, ending in
    // NotFound. Symbolic links are followed, so a link to a folder counts as one.
    fs::file_status status = text.empty() ? fs::file_status{} : fs::status(path, ec);
    if (!ec && fs::is_directory(status)) return DiskFolder{std::move(path)};
    if (!ec && fs::is_regular_file(status)) return ArchiveFile{std::move(path)};
    return NotFound{std::string(text) + " was not found"};
}

}  // namespace vitrine::viewer
