/*
 * Builds the input tree for the 7z tests, runs 7zz and arkiv-tool through the shell, and turns
 * archive listings into plain strings that tests can compare. The same archive can be read two
 * ways: slt parses what 7zz prints, while list opens it through the arkiv library inside the test
 * process. Extraction is checked by unpacking with arkiv-tool and running diff against a reference
 * tree. The helpers keep no state between calls; they share only the files on disk.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "arkiv/archive.hpp"

namespace sevenz_test {

namespace fs = std::filesystem;
using testkit::sh_quote;

// Holds six files, counting the link, and four folders: docs, docs/deep, docs/deep/er and
// empty-dir. ArchiveRecordAndNames expects exactly these totals, so adding an entry here means
// changing them there. The third argument of the generators differs for each file.
void make_tree(const fs::path& root) {
    fs::create_directories(root / "docs" / "deep" / "er");
    fs::create_directories(root / "empty-dir");
    testkit::write_file(root / "readme.txt", testkit::text_bytes(20000, 1));
    testkit::write_file(root / "docs" / "notes.md", testkit::text_bytes(3000, 2));
    testkit::write_file(root / "docs" / "deep" / "er" / "random.bin", testkit::random_bytes(70000, 3));
    testkit::write_file(root / "docs" / "empty.txt", std::string());
    testkit::write_file(root / "zeros.dat", std::vector<uint8_t>(150000, 0));
    // The target is relative to the link's own folder, so the link still resolves after the tree
    // is extracted elsewhere.
    fs::create_symlink("docs/notes.md", root / "link-to-notes");
}

testkit::RunResult sevenzip(const std::string& args, const fs::path& cwd) {
    std::string cmd = cwd.empty() ? std::string() : "cd " + sh_quote(cwd.string()) + " && ";
    auto r = testkit::run(cmd + "7zz " + args);
    // A failure is recorded but does not stop the caller, which still gets the result.
    EXPECT_EQ(r.exit_code, 0) << "7zz " << args << "\n" << r.out << r.err;
    return r;
}

testkit::RunResult arkiv_tool(const std::string& args) {
    return testkit::run(sh_quote(testkit::built("arkiv-tool").string()) + " " + args);
}

// Splits each line at its first " = ", so "Size = 20000" is stored as Size and 20000, and a later
// " = " stays in the value.
std::vector<std::map<std::string, std::string>> slt(const fs::path& archive, const std::string& extra) {
    auto r = testkit::run("7zz l -slt " + extra + " " + sh_quote(archive.string()));
    std::vector<std::map<std::string, std::string>> out;
    std::istringstream in(r.out);
    std::string line;
    bool in_entries = false;
    while (std::getline(in, line)) {
        // The archive's own properties come before this rule and include a Path too, so nothing is
        // collected until it has been seen.
        if (line.starts_with("----------")) {
            in_entries = true;
            continue;
        }
        if (!in_entries) continue;
        // Path opens a new entry and then falls through, so that it is stored in the new map as
        // well.
        if (line.starts_with("Path = ")) out.emplace_back();
        auto eq = line.find(" = ");
        if (eq == std::string::npos || out.empty()) continue;
        out.back()[line.substr(0, eq)] = line.substr(eq + 3);
    }
    return out;
}

// In-process, with the fields and texts arkiv-tool's list prints (a process per listing costs more
// than the listing under the sanitizers).
Listing list(const fs::path& archive, const std::string& password) {
    Listing l;
    auto ctx = arkiv::OpContext::create();
    // Without a password no prompter is set, which lets a test see the error for an encrypted
    // header.
    if (!password.empty())
        ctx.prompter = std::make_shared<arkiv::PresetPassword>(arkiv::Password(std::string_view(password)));
    auto a = arkiv::open(archive, ctx);
    if (!a) {
        l.exit_code = 1;
        l.err = a.error().display();
        return l;
    }
    l.exit_code = 0;
    // Indexed by the numeric value of e.kind, so the order has to follow that enum.
    static const char* kinds[] = {"File", "Folder", "Symlink", "HardLink"};
    // An absent value becomes "-", which keeps it distinct from a real 0.
    auto opt = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
    for (const auto& e : a->backend->entries()) {
        char crc[16] = "-", attrs[16] = "-", mode[16] = "-";
        if (e.crc32) std::snprintf(crc, sizeof crc, "%08x", *e.crc32);
        if (e.attributes) std::snprintf(attrs, sizeof attrs, "%x", *e.attributes);
        if (e.unix_mode) std::snprintf(mode, sizeof mode, "%o", *e.unix_mode);
        // Tests read these by position, for example 4 for the CRC and 10 for the name, so the
        // order is part of the contract.
        l.entries.push_back({std::to_string(e.index), kinds[int(e.kind)], opt(e.size), opt(e.packed_size), crc,
                             e.modified ? std::to_string(e.modified->seconds) : "-", attrs, mode,
                             e.method ? *e.method : "-", std::to_string(e.flags), e.name});
    }
    const auto& i = a->backend->info();
    l.archive = {{"format", std::string(arkiv::debug_name(a->format))},
                 {"method", i.method.value_or("-")},
                 {"files", std::to_string(i.files)},
                 {"folders", std::to_string(i.folders)},
                 {"unpacked", std::to_string(i.unpacked_size)},
                 {"packed", std::to_string(i.packed_size)},
                 {"volumes", std::to_string(i.volumes)},
                 {"solid", std::to_string(int(i.solid))},
                 {"flags", std::to_string(i.flags)},
                 {"names_encrypted", std::to_string(int(i.names_encrypted))}};
    return l;
}

bool same_tree(const fs::path& a, const fs::path& b, std::string* diff) {
    // diff exits with 0 only for equal trees; differences and trouble such as a missing folder
    // both count as unequal.
    auto r = testkit::run("diff -r --no-dereference " + sh_quote(a.string()) + " " + sh_quote(b.string()));
    if (diff) *diff = r.out + r.err;
    return r.exit_code == 0;
}

void expect_extracts_like(const fs::path& archive, const fs::path& theirs, std::initializer_list<int> thread_counts) {
    for (int threads : thread_counts) {
        SCOPED_TRACE(threads);
        const auto ours = theirs.parent_path() / ("ours" + std::to_string(threads));
        auto r = arkiv_tool("extract " + sh_quote(archive.string()) + " " + sh_quote(ours.string()) + " -p pw --threads " +
                            std::to_string(threads));
        // Returns from this helper at once, so later thread counts are not tried after a failed
        // extraction.
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        std::string diff;
        EXPECT_TRUE(same_tree(theirs, ours, &diff)) << diff;
    }
}

}  // namespace sevenz_test
