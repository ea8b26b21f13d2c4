/*
 * Stands in for an archive reader so that the extraction sink can be tested without real archives.
 * The builders make entries in memory, numbered gives them their indices, and drive passes them
 * through an Extraction in the order a reader would. Tests take a snapshot of a folder tree before
 * and after a run and compare the two maps to see what changed. The entries must be numbered
 * before they are driven if a selection or the sink relies on their index.
 */
#include "harness.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace sinktest {

namespace fs = std::filesystem;
using arkiv::backend::common::EntryOutput;

namespace {

FakeEntry make(std::string name, EntryKind kind) {
    FakeEntry f;
    f.entry.name = std::move(name);
    f.entry.kind = kind;
    return f;
}

}  // namespace

FakeEntry file(std::string name, std::string data, std::optional<uint64_t> declared) {
    FakeEntry f = make(std::move(name), EntryKind::File);
    // The size is read before data is moved from on the next line; after the move it could no
    // longer be relied on. A declared size wins over the real one, so a test can make the record
    // disagree with the data.
    f.entry.size = declared ? declared : std::optional<uint64_t>(data.size());
    f.data = std::move(data);
    return f;
}

FakeEntry folder(std::string name) { return make(std::move(name), EntryKind::Folder); }

FakeEntry soft_link(std::string name, std::optional<std::string> target, std::string data) {
    FakeEntry f = make(std::move(name), EntryKind::Symlink);
    f.entry.link_target = std::move(target);
    f.data = std::move(data);
    return f;
}

FakeEntry hard_link(std::string name, std::optional<std::string> target) {
    FakeEntry f = make(std::move(name), EntryKind::HardLink);
    f.entry.link_target = std::move(target);
    return f;
}

std::vector<FakeEntry> numbered(std::vector<FakeEntry> entries) {
    for (size_t i = 0; i < entries.size(); ++i) entries[i].entry.index = uint32_t(i);
    return entries;
}

// Returns early only when begin_entry or complete_entry fails. The caller still has to call finish
// on the run to get its summary.
arkiv::Result<void> drive(arkiv::backend::common::Extraction& run, std::span<const FakeEntry> entries,
                          const std::optional<std::vector<uint32_t>>& selection) {
    std::vector<Entry> list;
    for (const auto& f : entries) list.push_back(f.entry);
    auto wanted = arkiv::backend::common::expand_selection(selection, list);
    for (size_t i = 0; i < entries.size(); ++i) {
        // The selection is looked up by position in the list, which equals the entry's index once
        // numbered has run.
        if (!wanted[i]) continue;
        const FakeEntry& f = entries[i];
        auto out = run.begin_entry(f.entry);
        if (!out) return arkiv::fail(out.error());
        std::optional<std::string> failure = f.failure;
        if (!out->is_discard()) {
            auto w = out->write({reinterpret_cast<const uint8_t*>(f.data.data()), f.data.size()});
            // A write error does not stop the run. It becomes the entry's failure, unless the fake
            // reader already reported one, which takes precedence.
            if (!w && !failure) failure = w.error().display();
        }
        // Reached for discarded entries too, so every entry that was begun is also completed. The
        // output is moved away here and must not be used afterwards.
        if (auto c = run.complete_entry(f.entry, std::move(*out), failure); !c) return c;
    }
    return {};
}

arkiv::ExtractRequest request_into(const fs::path& destination, arkiv::OverwritePolicy policy) {
    arkiv::ExtractRequest r;
    r.destination = destination;
    r.overwrite = policy;
    return r;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> snapshot(const fs::path& root, const std::vector<fs::path>& skip) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // If root cannot be opened, ec takes the error, the iterator starts at its end and the map
    // stays empty.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        bool skipped = false;
        for (const auto& s : skip)
            if (p == s) skipped = true;
        if (skipped) {
            // Skipping the folder itself is not enough: without this call the iterator would still
            // go down into it.
            it.disable_recursion_pending();
            continue;
        }
        // Filled by lstat, which describes a link itself and not the file it points to.
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::ostringstream d;
        // The link count is left out: breaking a hard link into the destination lowers it, and that
        // is the wanted outcome.
        d << std::oct << st.st_mode << std::dec << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
          << st.st_mtim.tv_nsec;
        if (S_ISLNK(st.st_mode)) d << " -> " << fs::read_symlink(p).string();
        else if (S_ISREG(st.st_mode)) d << " #" << std::hash<std::string>{}(slurp(p));
        out[fs::relative(p, root).string()] = d.str();
    }
    return out;
}

std::vector<std::string> failure_entries(const arkiv::ExtractSummary& summary) {
    std::vector<std::string> names;
    for (const auto& f : summary.failures) names.push_back(f.entry);
    return names;
}

}  // namespace sinktest
