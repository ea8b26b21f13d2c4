/*
 * Places archive entries beneath the destination and makes their links. An entry's name is first
 * cut by the path mode, then joined segment by segment, and only then is the disk looked at,
 * through the sink's root, to apply the overwrite policy. An empty path means the entry is already
 * settled in the sink as skipped or failed, while an error from output_path means the run was
 * cancelled. A link's target is checked before anything in its way is removed, so a refused link
 * costs no file.
 */
#include "arkiv/backend/common/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "arkiv/backend/common/beneath.hpp"
#include "arkiv/backend/common/sink.hpp"

namespace arkiv::backend::common {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SYMLINK_OUTSIDE = "symbolic link points outside the destination";
constexpr std::string_view HARDLINK_OUTSIDE = "hard link points outside the destination";

std::string_view trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

bool is_drive_letter(std::string_view seg) {
    return seg.size() == 2 && seg[1] == ':' && ((seg[0] >= 'A' && seg[0] <= 'Z') || (seg[0] >= 'a' && seg[0] <= 'z'));
}

// Whether a link target, resolved from a real folder depth levels below the destination, stays
// beneath it. Leading ".." climb through real folders; after the first name the path may pass
// through another link, whose location is unknown, so a ".." there is refused: a target such as
// "l/../.." would otherwise climb out through a link "l" -> ".." made in a subfolder.
bool target_stays_inside(size_t depth, std::string_view target) {
    if (target.empty() || target[0] == '/' || target[0] == '\\') return false;
    // symlinkat() reads its target up to the first NUL, so text after one would be checked here
    // but missing from the link that is made.
    if (target.find('\0') != std::string_view::npos) return false;
    int64_t level = int64_t(depth);
    bool descended = false;
    size_t start = 0;
    while (start <= target.size()) {
        size_t end = target.find('/', start);
        if (end == std::string_view::npos) end = target.size();
        std::string_view part = target.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // With depth 1, "../a" goes to level 0 and back to 1 and is accepted; "../../a"
            // reaches -1 and is refused. "a/../b" is refused at any depth, as its ".." comes after
            // a name.
            if (descended || --level < 0) return false;
        } else {
            descended = true;
            ++level;
        }
    }
    return true;
}

// The stem and extension as a file name splits them: "report.txt" -> ("report", ".txt"), "notes."
// -> ("notes", "."), ".profile" -> (".profile", ""), "notes" -> ("notes", "").
std::pair<std::string, std::string> split_extension(const std::string& name) {
    // Without this, the search for the last dot would split ".." into "." and ".".
    if (name == "..") return {name, {}};
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, {}};
    return {name.substr(0, dot), "." + name.substr(dot + 1)};
}

// Tries "report (1).txt", "report (2).txt" and so on beside the original until a name is free.
// Only the last extension stays at the end: "a.tar.gz" becomes "a.tar (1).gz". The name found is
// not reserved.
fs::path rename_candidate(const ExtractSink& sink, const fs::path& path) {
    auto [stem, ext] = split_extension(path.filename().string());
    for (uint64_t n = 1;; ++n) {
        fs::path candidate = path.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
        // Looked at without following a link: a dangling link is something in the way too.
        if (!sink.root()->status(candidate)) return candidate;
    }
}

// An entry without a time counts as newer and so replaces the file; an equal time does not.
bool is_newer(const Entry& entry, const struct stat& existing) {
    if (!entry.modified) return true;
#ifdef __APPLE__
    Timestamp have{int64_t(existing.st_mtimespec.tv_sec), uint32_t(existing.st_mtimespec.tv_nsec)};
#else
    Timestamp have{int64_t(existing.st_mtim.tv_sec), uint32_t(existing.st_mtim.tv_nsec)};
#endif
    return *entry.modified > have;
}

std::optional<Timestamp> modified_of(const struct stat& st) {
#ifdef __APPLE__
    return Timestamp{int64_t(st.st_mtimespec.tv_sec), uint32_t(st.st_mtimespec.tv_nsec)};
#else
    return Timestamp{int64_t(st.st_mtim.tv_sec), uint32_t(st.st_mtim.tv_nsec)};
#endif
}

// Unlinks a non-folder at name; errors ignored (the call that follows reports its own).
void remove_non_folder(const Located& at) {
    struct stat st {};
    // A link in the way is looked at itself, not what it points to, and removed. A folder stays,
    // so the link call that follows fails with EEXIST.
    if (::fstatat(at.folder->fd(), at.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(at.folder->fd(), at.leaf.c_str(), 0);
}

}  // namespace

std::string relative_output_path(const ExtractRequest& request, std::string_view entry_name) {
    std::string_view name = trim_trailing_slashes(entry_name);
    const auto& mode = request.path_mode;
    if (mode.kind == ExtractPathMode::Kind::Flatten) {
        auto slash = name.rfind('/');
        return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
    }
    if (mode.kind == ExtractPathMode::Kind::StripPrefix) {
        std::string_view p = trim_trailing_slashes(mode.prefix);
        while (!p.empty() && p.front() == '/') p.remove_prefix(1);
        // With the prefix "/docs/", cut to "docs", the name "docs/a.txt" becomes "a.txt" and
        // "docs" itself becomes empty, which placed_output_path counts as skipped. "docs2/a.txt"
        // keeps its full name, since the prefix must end at a slash.
        if (p.empty() || name.size() < p.size() || !name.starts_with(p)) return std::string(name);
        if (name.size() == p.size()) return {};
        if (name[p.size()] != '/') return std::string(name);
        std::string_view rest = name.substr(p.size());
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        return std::string(rest);
    }
    return std::string(name);
}

// Works on the text alone: "a/../b\c" keeps "b" and "c". Links on the disk are not considered
// here; they matter when the sink's root looks the path up.
Result<fs::path> join_entry_path(const fs::path& destination, std::string_view relative) {
    std::vector<std::string> kept;
    size_t start = 0;
    bool first = true;
    while (start <= relative.size()) {
        size_t end = relative.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view seg = relative.substr(start, end - start);
        start = end + 1;
        bool is_first = first;
        first = false;
        if (seg.empty() || seg == ".") continue;
        if (seg == "..") {
            if (kept.empty()) return fail(Error::unsafe_path(std::string(relative)));
            kept.pop_back();
            continue;
        }
        // Only the first segment is tested: "C:\x" becomes "x", while "a/C:/x" keeps "C:" as a
        // folder name.
        if (is_first && is_drive_letter(seg)) continue;
        std::string part(seg);
        for (char& c : part)
            if (c == '\0') c = '_';
        kept.push_back(std::move(part));
    }
    if (kept.empty()) return fail(Error::unsafe_path(std::string(relative)));
    fs::path out = destination;
    for (const auto& part : kept) out /= part;
    return out;
}

std::optional<fs::path> placed_output_path(ExtractSink& sink, const Entry& entry) {
    std::string rel = relative_output_path(sink.request(), entry.name);
    if (rel.empty()) {
        sink.count_skipped();
        return std::nullopt;
    }
    auto joined = join_entry_path(sink.request().destination, rel);
    if (!joined) {
        sink.count_skipped();
        sink.record_failure(entry.name, "unsafe path: " + joined.error().display());
        return std::nullopt;
    }
    return std::move(*joined);
}

Result<std::optional<fs::path>> output_path(ExtractSink& sink, const Entry& entry) {
    auto placed = placed_output_path(sink, entry);
    // Folders stop here: existing_output_path would record a folder that is already there as a
    // failure.
    if (!placed || entry.is_folder()) return placed;
    return existing_output_path(sink, entry, std::move(*placed));
}

Result<std::optional<fs::path>> existing_output_path(ExtractSink& sink, const Entry& entry, fs::path path) {
    using Out = std::optional<fs::path>;
    auto existing = sink.root()->status(path);
    if (!existing) return Out(std::move(path));
    // A folder in the way is neither replaced nor renamed around, whatever the policy, and the
    // prompter is not asked.
    if (S_ISDIR(existing->st_mode)) {
        sink.count_skipped();
        sink.record_failure(entry.name, "unsafe path: " + path.string() + " is an existing directory");
        return Out();
    }

    auto policy = sink.policy();
    if (policy == OverwritePolicy::Ask) {
        OverwriteRequest question{path, entry, uint64_t(existing->st_size), modified_of(*existing)};
        // The plain answers change only the local policy and so settle this entry alone. The "All"
        // answers also store it in the sink, so later conflicts do not reach the prompter.
        switch (sink.context().prompter->overwrite(question)) {
            case OverwriteChoice::Overwrite: policy = OverwritePolicy::Overwrite; break;
            case OverwriteChoice::Skip: policy = OverwritePolicy::Skip; break;
            case OverwriteChoice::Rename: policy = OverwritePolicy::Rename; break;
            case OverwriteChoice::OverwriteAll: policy = OverwritePolicy::Overwrite; sink.set_policy(policy); break;
            case OverwriteChoice::SkipAll: policy = OverwritePolicy::Skip; sink.set_policy(policy); break;
            case OverwriteChoice::RenameAll: policy = OverwritePolicy::Rename; sink.set_policy(policy); break;
            default: return fail(Error::cancelled());
        }
    }
    switch (policy) {
        case OverwritePolicy::Overwrite: return Out(std::move(path));
        case OverwritePolicy::Skip: sink.count_skipped(); return Out();
        case OverwritePolicy::Rename: return Out(rename_candidate(sink, path));
        default:  // Newer, and every value above it
            if (is_newer(entry, *existing)) return Out(std::move(path));
            sink.count_skipped();
            return Out();
    }
}

// The depth is the number of folders between the destination and the link: for "a/b/l" it is 2, so
// "../../x" is accepted and "../../../x" refused.
void create_symlink(ExtractSink& sink, std::string_view entry_name, const fs::path& path, std::string_view target) {
    fs::path folder = path.has_parent_path() ? path.parent_path() : path;
    auto folder_parts = sink.root()->components_of(folder);
    if (!folder_parts || !target_stays_inside(folder_parts->size(), target)) {
        sink.count_skipped();
        sink.record_failure(std::string(entry_name), std::string(SYMLINK_OUTSIDE));
        return;
    }
    // The folder is reached without following links, so the depth counted above is its real depth.
    auto at = sink.root()->locate(path, false);
    // The lookup does not make folders, so the link's folder must exist by now; link_output_path
    // makes it. An empty leaf leaves no name to create.
    if (!at || at->leaf.empty()) {
        std::string why = at ? errno_text(EEXIST) : at.error().display();
        sink.record_failure(std::string(entry_name), "cannot create symbolic link: " + why);
        return;
    }
    // symlinkat() does not replace an existing name, so that has to go first, and only now that
    // the target has been accepted.
    remove_non_folder(*at);
    if (::symlinkat(std::string(target).c_str(), at->folder->fd(), at->leaf.c_str()) != 0) {
        sink.record_failure(std::string(entry_name), "cannot create symbolic link: " + errno_text(errno));
        return;
    }
    sink.count_file();
}

// The target names an entry extracted earlier, so it must already be on the disk. It is joined by
// the same rules as an entry name.
void create_hardlink(ExtractSink& sink, std::string_view entry_name, const fs::path& path, std::string_view target) {
    auto source = join_entry_path(sink.request().destination, target);
    if (!source) {
        sink.count_skipped();
        sink.record_failure(std::string(entry_name), std::string(HARDLINK_OUTSIDE));
        return;
    }
    auto from = sink.root()->locate(*source, false);
    auto to = sink.root()->locate(path, false);
    if (!from || !to) {
        sink.record_failure(std::string(entry_name), (!from ? from.error() : to.error()).display());
        return;
    }
    struct stat src {};
    if (::fstatat(from->folder->fd(), from->leaf.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) {
        sink.record_failure(std::string(entry_name), errno_text(errno));
        return;
    }
    if (S_ISLNK(src.st_mode)) {
        // A relative link target means something else from the new link's folder; the copy must stay
        // inside from there too.
        std::vector<char> text(size_t(src.st_size) + 2);
        // The buffer is two bytes longer than the link's reported size, so a read that fills it
        // means the link changed since and its text may be cut; such a link is refused.
        ssize_t n = ::readlinkat(from->folder->fd(), from->leaf.c_str(), text.data(), text.size());
        auto to_parts = sink.root()->components_of(path);
        // The last component is the new link's own name: "a/b/l" has 3, which makes its folder 2
        // deep.
        if (n < 0 || size_t(n) >= text.size() || !to_parts ||
            !target_stays_inside(to_parts->size() - 1, std::string_view(text.data(), size_t(n)))) {
            sink.count_skipped();
            sink.record_failure(std::string(entry_name), std::string(HARDLINK_OUTSIDE));
            return;
        }
    }
    struct stat dst {};
    if (::fstatat(to->folder->fd(), to->leaf.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0 && dst.st_dev == src.st_dev &&
        dst.st_ino == src.st_ino) {
        // Already the same file (a link to itself): removing it first would lose the data.
        sink.count_file();
        return;
    }
    remove_non_folder(*to);
    // With flags 0 a symbolic link as source is linked itself and not followed, which is why its
    // text was checked above.
    if (::linkat(from->folder->fd(), from->leaf.c_str(), to->folder->fd(), to->leaf.c_str(), 0) != 0) {
        sink.record_failure(std::string(entry_name), errno_text(errno));
        return;
    }
    sink.count_file();
}

}  // namespace arkiv::backend::common
