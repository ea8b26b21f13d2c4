/*
 * Decides when two paths count as the same and keeps the remembered path lists by that rule. The
 * comparison is purely textual, over the components of each path, so links are not resolved and
 * ".." stays a name. The remember methods and add_favorite compare this way before changing a
 * list, while prune_remembered_paths asks the file system and drops entries that cannot be opened
 * or are of the wrong kind.
 */
#include "vitrine/settings/model.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>

namespace vitrine::settings {

namespace fs = std::filesystem;

namespace {

constexpr size_t REMEMBERED_MAX = 12;

// The components that decide equality: a leading root, then the names between separators, with
// empty names and "." dropped except for a "." that starts a relative path.
std::vector<std::string_view> components(const fs::path& p) {
    std::string_view s = p.native();
    std::vector<std::string_view> out;
    // The root gets its own entry, so "/a" and "a" differ. "/a//b/." gives "/", "a", "b", while
    // "./a" keeps its "." and so differs from "a".
    if (s.starts_with('/')) out.emplace_back("/");
    size_t pos = 0;
    while (pos <= s.size()) {
        size_t end = s.find('/', pos);
        if (end == std::string_view::npos) end = s.size();
        std::string_view name = s.substr(pos, end - pos);
        bool leading_dot = name == "." && pos == 0;
        if (!name.empty() && (name != "." || leading_dot)) out.push_back(name);
        pos = end + 1;
    }
    return out;
}

// A known path moves to the front in its new spelling; a thirteenth entry pushes the last one out.
// p must not refer into list, since the erase shifts its elements.
void remember(std::vector<fs::path>& list, const fs::path& p) {
    std::erase_if(list, [&](const fs::path& e) { return same_path(e, p); });
    list.insert(list.begin(), p);
    if (list.size() > REMEMBERED_MAX) list.resize(REMEMBERED_MAX);
}

enum class Kind : uint8_t { Missing, Folder, File, Other };

// Follows links, so a link to a folder is a Folder; a failing stat, as on a dangling link, counts
// as Missing.
Kind kind_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return Kind::Missing;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (S_ISREG(st.st_mode)) return Kind::File;
    return Kind::Other;
}

}  // namespace

bool same_path(const fs::path& a, const fs::path& b) { return components(a) == components(b); }

// The pointer goes into add_profiles, so it holds only until that list changes. It is null too
// when the saved name matches no profile.
const Profile* Settings::default_profile() const {
    if (!default_add_profile) return nullptr;
    auto it = std::ranges::find(add_profiles, *default_add_profile, &Profile::name);
    return it == add_profiles.end() ? nullptr : &*it;
}

void Settings::remember_recent(const fs::path& archive) { remember(recent, archive); }

void Settings::remember_destination(const fs::path& folder) { remember(destinations, folder); }

bool Settings::add_favorite(const fs::path& location) {
    if (std::ranges::any_of(favorites, [&](const fs::path& e) { return same_path(e, location); })) return false;
    favorites.push_back(location);
    return true;
}

bool Settings::remove_favorite(size_t index) {
    if (index >= favorites.size()) return false;
    favorites.erase(favorites.begin() + std::ptrdiff_t(index));
    return true;
}

bool path_is_usable(const fs::path& path) {
    switch (kind_of(path)) {
        case Kind::Folder: {
            // Opening, unlike stat, also shows that reading is permitted.
            DIR* dir = ::opendir(path.c_str());
            if (!dir) return false;
            ::closedir(dir);
            return true;
        }
        case Kind::File: {
            // Non-blocking in case the file was swapped for a FIFO since the check.
            int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0) return false;
            ::close(fd);
            return true;
        }
        default: return false;
    }
}

bool prune_remembered_paths(Settings& settings) {
    auto prune = [](std::vector<fs::path>& list, auto keeps) {
        return std::erase_if(list, [&](const fs::path& p) { return !keeps(p); }) > 0;
    };
    bool removed = prune(settings.recent, [](const fs::path& p) { return kind_of(p) == Kind::File && path_is_usable(p); });
    // The |= runs its right side in either case, so the later lists are pruned even when an
    // earlier one has changed.
    removed |= prune(settings.favorites, path_is_usable);
    removed |= prune(settings.destinations,
                     [](const fs::path& p) { return kind_of(p) == Kind::Folder && path_is_usable(p); });
    return removed;
}

}  // namespace vitrine::settings
