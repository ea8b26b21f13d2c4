// The RAR reader through arkiv::open: listings against the header dumps shipped with the fixtures,
// extraction against unar, password questions, volume sets, links and file copies.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "arkiv/archive.hpp"
#include "arkiv/backend/rar/backend.hpp"
#include "codecs/checksum.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"
#include "unrar_reference.hpp"

namespace fs = std::filesystem;
using testkit::repo_fixture;
using testkit::ScriptedPrompter;

namespace {

// The prompter is shared, so a test that keeps its own pointer can read back, after the operation,
// which questions were asked through this context.
arkiv::OpContext context_with(std::shared_ptr<arkiv::Prompter> prompter) {
    auto ctx = arkiv::OpContext::create();
    ctx.prompter = std::move(prompter);
    return ctx;
}

// Answers password questions with "password", the one that opens the encrypted rar5 fixtures here.
// Tests whose fixture lists mix encrypted and plain archives use it for both, so they need no case
// of their own for either kind.
arkiv::OpContext password_context() {
    return context_with(std::make_shared<arkiv::PresetPassword>(arkiv::Password("password")));
}

std::string rarfile(const std::string& name) { return repo_fixture("rarfile/" + name).string(); }
std::string libarchive(const std::string& name) { return repo_fixture("libarchive/" + name).string(); }

// An unset crc means the dump gives no CRC32 to compare, and the listing test then skips that
// check. An unset link is itself an expectation: the listed entry must have no link target either.
struct Dumped {
    std::string name;
    uint64_t size = 0;
    std::optional<uint32_t> crc;
    bool folder = false;
    std::optional<std::string> link;  // non-copy redirection target
};

// The R5_FILE records of a header dump.
std::vector<Dumped> read_dump(const std::string& path) {
    // A dump that cannot be opened yields no lines and so an empty result; the caller has to
    // compare the record count before it indexes, as the listing test does.
    std::ifstream in(path);
    std::vector<Dumped> out;
    std::string line;
    // Carries what the file_flags line said to the crc line further down, so the flags have to
    // come first within a record. It is cleared at each new record, or one file's flag would vouch
    // for the next file's value.
    bool has_crc = false;
    while (std::getline(in, line)) {
        // Position of a key anywhere in the line, npos when absent. Keys that open a line are
        // tested with rfind(key, 0) == 0 instead, which looks only at position 0.
        auto at = [&](const char* key) { return line.find(key); };
        if (line.rfind("R5_FILE:", 0) == 0) {
            out.push_back({});
            out.back().folder = line.find("is=-D-") != std::string::npos;
            has_crc = false;
        } else if (out.empty()) {
            // Lines before the first record belong to other headers; without this skip the
            // branches below would call back() on an empty vector.
            continue;
        } else if (line.rfind("  name=", 0) == 0) {
            // The prefix of two spaces and "name=" is 7 characters long, and the rest of the line
            // is the name, inner spaces included.
            out.back().name = line.substr(7);
        } else if (line.rfind("  file_flags=", 0) == 0) {
            has_crc = line.find("CRC32") != std::string::npos;
        } else if (at(" dec=") != std::string::npos) {
            // Skips the 5 characters of the key; stoull then stops at the first character that is
            // not a digit, so trailing text does no harm.
            out.back().size = std::stoull(line.substr(at(" dec=") + 5));
        } else if (line.rfind("  crc=0x", 0) == 0 && has_crc) {
            // The prefix is 8 characters and the value the 8 hex digits after it. When the flags
            // lacked CRC32 the line falls through and crc stays unset.
            out.back().crc = uint32_t(std::stoul(line.substr(8, 8), nullptr, 16));
        } else if (at("redir: type=") != std::string::npos && line.find("FILE_COPY") == std::string::npos) {
            // "destination=" is 12 characters long. File copies are kept out by the condition, so
            // a copy is expected to be listed as an ordinary file without a link target.
            out.back().link = line.substr(at("destination=") + 12);
        }
    }
    // Folder names may end in a slash in the dump, while the reader's names are compared without
    // one.
    for (auto& d : out)
        while (!d.name.empty() && d.name.back() == '/') d.name.pop_back();
    return out;
}

// Regular files (size and CRC) and symbolic links (target) below root, by relative path.
std::map<std::string, std::string> tree(const fs::path& root) {
    // Folders get no entry of their own, so two trees that differ only in empty folders compare
    // equal. Times and permissions are not compared either.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = fs::relative(it->path(), root).string();
        // The link test has to come first: is_regular_file follows links, and a link to a file
        // would otherwise be recorded by the contents of its target.
        if (it->is_symlink()) {
            out[rel] = "-> " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_regular_file()) {
            auto bytes = testkit::read_file(it->path());
            // Size and CRC stand in for the contents, which keeps the output of a failed map
            // comparison short enough to read.
            out[rel] = std::to_string(bytes.size()) + " bytes, crc " + std::to_string(codecs::crc32_update(0, bytes));
        }
    }
    return out;
}

// A failure to open or extract is recorded as a non-fatal test failure and yields an empty
// summary, so the caller runs on. Failures of single entries are not judged here; they come back
// in the summary for the caller to check.
arkiv::ExtractSummary extract_all(const std::string& archive, const fs::path& dest, const arkiv::OpContext& ctx) {
    auto a = arkiv::open(archive, ctx);
    EXPECT_TRUE(a) << a.error().display();
    if (!a) return {};
    arkiv::ExtractRequest req;
    req.destination = dest;
    req.overwrite = arkiv::OverwritePolicy::Overwrite;
    auto s = a->backend->extract(req, ctx);
    EXPECT_TRUE(s) << s.error().display();
    return s ? *s : arkiv::ExtractSummary{};
}

}  // namespace

TEST(RarReader, ListsWhatTheHeaderDumpsRecord) {
    for (const char* name : {"rar5-blake.rar", "rar5-crc.rar", "rar5-dups.rar", "rar5-hlink.rar", "rar5-hpsw.rar",
                             "rar5-owner.rar", "rar5-psw-blake.rar", "rar5-psw.rar", "rar5-quick-open.rar",
                             "rar5-readonly-unix.rar", "rar5-solid-qo.rar", "rar5-solid.rar",
                             "rar5-subdirs.rar", "rar5-symlink-unix.rar", "rar5-symlink-win.rar", "rar5-times.rar",
                             "rar5-times2.rar", "rar5-evil-symlink-traversal.rar"}) {
        SCOPED_TRACE(name);
        // The password is needed before anything can be listed when the headers themselves are
        // encrypted, as in rar5-hpsw.rar.
        auto a = arkiv::open(rarfile(name), password_context());
        ASSERT_TRUE(a) << a.error().display();
        auto entries = a->backend->entries();
        auto dump = read_dump(rarfile(std::string(name) + ".exp"));
        // Fatal on purpose: the loop below indexes both lists in step. Comparing by position also
        // pins the order of the entries, not just their set.
        ASSERT_EQ(entries.size(), dump.size());
        for (size_t i = 0; i < dump.size(); ++i) {
            SCOPED_TRACE(dump[i].name);
            EXPECT_EQ(entries[i].name, dump[i].name);
            EXPECT_EQ(entries[i].size, dump[i].size);
            if (dump[i].crc) {
                EXPECT_EQ(entries[i].crc32, dump[i].crc);
            }
            // A record can carry both the directory flag and a link target, and then it must be
            // listed as a link, not as a folder.
            EXPECT_EQ(entries[i].is_folder(), dump[i].folder && !dump[i].link);
            EXPECT_EQ(entries[i].link_target, dump[i].link);
        }
    }
}

TEST(RarReader, ListsArchiveFlagsTimesAndKinds) {
    auto times = arkiv::open(rarfile("rar5-times.rar"), arkiv::OpContext::create());
    ASSERT_TRUE(times);
    EXPECT_EQ(times->backend->entries()[0].modified, (arkiv::Timestamp{1307872413, 0}));  // 2011-06-12 09:53:33Z
    // Octal mode with the file type bits included: 0100000 marks a regular file, 0644 is
    // rw-r--r--.
    EXPECT_EQ(times->backend->entries()[0].unix_mode, 0100644u);
    EXPECT_EQ(times->backend->entries()[0].method, "RAR5 m3");

    auto win = arkiv::open(rarfile("rar5-symlink-win.rar"), arkiv::OpContext::create());
    ASSERT_TRUE(win);
    // 2020-07-27 17:39:15Z. The second field is not zero here, so a reader that dropped the
    // fraction of a second would fail.
    EXPECT_EQ(win->backend->entries()[0].modified, (arkiv::Timestamp{1595871555, 672228900}));
    // 0x20 is the Windows archive attribute; this entry is checked by attributes where the Unix
    // one above is checked by mode.
    EXPECT_EQ(win->backend->entries()[0].attributes, 0x20u);

    auto hlink = arkiv::open(rarfile("rar5-hlink.rar"), arkiv::OpContext::create());
    ASSERT_TRUE(hlink);
    EXPECT_EQ(hlink->backend->entries()[1].kind, arkiv::EntryKind::HardLink);

    auto solid = arkiv::open(rarfile("rar5-solid.rar"), arkiv::OpContext::create());
    ASSERT_TRUE(solid);
    EXPECT_TRUE(solid->backend->info().solid);
    EXPECT_EQ(solid->backend->info().method, "RAR5");

    auto locked = arkiv::open(rarfile("rar5-hpsw.rar"), password_context());
    ASSERT_TRUE(locked);
    // Needs the password context: with the names encrypted, open would have to ask before it could
    // return an archive.
    EXPECT_TRUE(locked->backend->info().names_encrypted);
    // The comment is returned as stored, with its final line break.
    EXPECT_EQ(locked->backend->info().comment, "RAR5 archive - hdr-password\n");
}

// Extracts each fixture with our reader and with node-unrar-js, then with unar where it can read
// the archive, and compares the resulting trees. Without either tool the test is skipped, not
// failed.
TEST(RarReader, ExtractsLikeTheReferenceReaders) {
    TESTKIT_REQUIRE_TOOL("unar");
    if (!unrar_reference::available()) GTEST_SKIP() << "node-unrar-js missing";
    struct Case {
        const char* name;
        bool unar;  // unar reads it (it turns file copies into self-links, fails on rar5-subdirs and SFX)
    };
    for (const Case& c : {Case{"rar5-blake.rar", true}, {"rar5-crc.rar", true}, {"rar5-dups.rar", false},
                          {"rar5-hpsw.rar", true}, {"rar5-psw-blake.rar", true},
                          {"rar5-psw.rar", true}, {"rar5-solid-qo.rar", true}, {"rar5-subdirs.rar", false},
                          {"rar5-vols.part1.rar", true},
                          {"rar5-crc.sfx", false}}) {
        SCOPED_TRACE(c.name);
        testkit::TempDir ours, ref, ref2;
        auto summary = extract_all(rarfile(c.name), ours.path(), password_context());
        // The streamed text is evaluated only when the expectation fails, that is when there is a
        // first failure to print.
        EXPECT_TRUE(summary.failures.empty()) << summary.failures[0].entry << ": " << summary.failures[0].message;
        auto r = unrar_reference::extract(rarfile(c.name), ref.path(), "password");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(tree(ours.path()), tree(ref.path()));
        if (!c.unar) continue;
        // -D keeps unar from wrapping the output in a folder of its own, which would shift every
        // path in the tree. The password is passed for plain archives too.
        r = testkit::run("unar -q -p password -D -o " + testkit::sh_quote(ref2.path().string()) + " " +
                         testkit::sh_quote(rarfile(c.name)));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(tree(ours.path()), tree(ref2.path()));
    }
}

// Multi-volume sets open as one archive from any member. (bsdtar and unar both misread these sets;
// the reference reader decodes them with their checksums intact.)
TEST(RarReader, VolumeSetsFromAnyMember) {
    if (!unrar_reference::available()) GTEST_SKIP() << "node-unrar-js missing";
    // Our reader is given a later volume and has to find the start of the set itself; the
    // reference is pointed at the first one.
    for (auto [member, first] : {std::pair{"rar5_multiarchive.part03.rar", "rar5_multiarchive.part01.rar"},
                                 {"rar5_multiarchive_solid.part02.rar", "rar5_multiarchive_solid.part01.rar"}}) {
        SCOPED_TRACE(member);
        testkit::TempDir ours, ref;
        auto summary = extract_all(libarchive(member), ours.path(), arkiv::OpContext::create());
        EXPECT_TRUE(summary.failures.empty());
        auto r = unrar_reference::extract(libarchive(first), ref.path(), "password");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(tree(ours.path()), tree(ref.path()));
    }
}

// Neither reference makes hard links; ours are links to the extracted file. Symbolic links are made
// only when they stay inside the destination.
TEST(RarReader, ExtractsLinks) {
    testkit::TempDir hard;
    auto summary = extract_all(rarfile("rar5-hlink.rar"), hard.path(), arkiv::OpContext::create());
    EXPECT_TRUE(summary.failures.empty());
    // equivalent asks whether both paths lead to the same file on disk; two separate files with
    // equal contents would not pass.
    EXPECT_TRUE(fs::equivalent(hard / "stest1.txt", hard / "stest2.txt"));
    EXPECT_TRUE(fs::equivalent(hard / "stest1.txt", hard / "stest3.txt"));

    testkit::TempDir sym;
    summary = extract_all(rarfile("rar5-symlink-unix.rar"), sym.path(), arkiv::OpContext::create());
    // Exactly one link is refused, and it is reported as a failure of that entry while the rest of
    // the extraction goes on.
    ASSERT_EQ(summary.failures.size(), 1u);
    EXPECT_EQ(summary.failures[0].entry, "random_link");
    auto t = tree(sym.path());
    // Without this check the loop below would pass on an empty destination.
    EXPECT_FALSE(t.empty());
    for (auto& [k, v] : t) {
        if (v.rfind("->", 0) == 0) {
            EXPECT_TRUE(fs::exists(sym / k)) << k << " dangles";
        }
    }
}

TEST(RarReader, SymlinkTraversalWritesNothingOutside) {
    testkit::TempDir root;
    // The destination lies one level below the temporary root, so a file written through ".."
    // still lands where the walk over the root finds it.
    fs::path dest = root.path() / "dest";
    // The summary is ignored: whether the entries fail or are skipped does not matter here, only
    // what is on disk afterwards.
    extract_all(rarfile("rar5-evil-symlink-traversal.rar"), dest, arkiv::OpContext::create());
    for (const auto& e : fs::recursive_directory_iterator(root.path())) {
        auto rel = fs::relative(e.path(), dest).string();
        // relative resolves links before it compares, so a link inside the destination that leads
        // to an existing place outside is caught as well as a stray file.
        EXPECT_FALSE(rel.rfind("..", 0) == 0) << "written outside: " << e.path();
    }
}

TEST(RarReader, OpenAsksForTheHeaderPassword) {
    // The script is empty, so every_answer is the reply to each question; nullopt stands for a
    // prompter that gives no answer.
    struct Case {
        std::optional<std::string> every_answer;
        arkiv::Error::Tag expected;
        size_t questions;
    };
    // No answer ends the matter after one question. A wrong answer is asked for again until 21
    // questions have been put, attempts 0 to 20, and only then does open give up with
    // WrongPassword.
    for (const Case& c : {Case{std::nullopt, arkiv::Error::Tag::PasswordRequired, 1},
                          Case{"wrong", arkiv::Error::Tag::WrongPassword, 21}}) {
        auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{}, c.every_answer);
        auto a = arkiv::open(rarfile("rar5-hpsw.rar"), context_with(prompter));
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error().tag(), c.expected);
        const auto asked = prompter->password_requests();
        ASSERT_EQ(asked.size(), c.questions);
        EXPECT_EQ(asked.back().attempt, c.questions - 1);
        // The question concerns the archive as a whole, so it names no entry.
        EXPECT_FALSE(asked[0].entry);
    }
    auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{"wrong", "password"});
    auto a = arkiv::open(rarfile("rar5-hpsw.rar"), context_with(prompter));
    ASSERT_TRUE(a) << a.error().display();
    EXPECT_EQ(prompter->password_requests().size(), 2u);
}

TEST(RarReader, ExtractRetriesEntriesWithANewPassword) {
    // Data-encrypted entries with plain headers: wrong first, right second.
    auto prompter = std::make_shared<ScriptedPrompter>(testkit::PasswordScript{"wrong", "password"});
    auto ctx = context_with(prompter);
    auto a = arkiv::open(rarfile("rar5-psw.rar"), ctx);
    ASSERT_TRUE(a);
    testkit::TempDir dest;
    arkiv::ExtractRequest req;
    req.destination = dest.path();
    auto s = a->backend->extract(req, ctx);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_TRUE(s->failures.empty());
    EXPECT_EQ(s->files, 2u);
    // The full list of attempts covers open as well as extract: open asked nothing, since the
    // headers are plain, and the two encrypted files together cost two questions, not two each.
    EXPECT_EQ(prompter->attempts(), (std::vector<uint32_t>{0, 1}));

    // The accepted password stays with the archive: reading an entry asks nothing more.
    auto stream = a->backend->open_entry(1, ctx);
    ASSERT_TRUE(stream);
    // Still the two questions from the extraction above.
    EXPECT_EQ(prompter->password_requests().size(), 2u);

    // No answer: each encrypted entry is a failure, the operation itself succeeds.
    auto silent = context_with(std::make_shared<ScriptedPrompter>());
    auto b = arkiv::open(rarfile("rar5-psw.rar"), silent);
    ASSERT_TRUE(b);
    // This archive was opened anew and holds no password from the first one, so both entries fail
    // for want of an answer.
    auto t = b->backend->test(std::nullopt, silent);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->failures.size(), 2u);
    EXPECT_EQ(t->failures[0].message, arkiv::Error::password_required().display());
}

TEST(RarReader, OpenEntryReadsCopiesAndRejectsBadIndices) {
    auto a = arkiv::open(rarfile("rar5-dups.rar"), arkiv::OpContext::create());
    ASSERT_TRUE(a);
    auto ctx = arkiv::OpContext::create();
    // Reads entry i to its end and returns the bytes.
    auto read = [&](uint32_t i) {
        auto s = a->backend->open_entry(i, ctx);
        EXPECT_TRUE(s);
        codecs::io::VectorWriter w;
        EXPECT_TRUE(codecs::io::copy_all(**s, w));
        return w.bytes;
    };
    auto original = read(0);
    EXPECT_EQ(original.size(), 2048u);
    // Entry 4 is a file copy with no data of its own; reading it has to follow the reference and
    // return the 2048 bytes of entry 0.
    EXPECT_EQ(read(4), original);
    // The number of entries is the first index past the end.
    auto bad = a->backend->open_entry(uint32_t(a->backend->entries().size()), ctx);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), arkiv::entry_index_out_of_range().display());
}

// A copy whose source is gone (here: the source renamed) is a failure, not an empty file.
TEST(RarReader, FileCopyWithoutSourceFails) {
    auto bytes = testkit::read_file(rarfile("rar5-dups.rar"));
    // The first header after the main one is stest1.txt's; rename it and mend its CRC.
    auto vint_len = [&](size_t p) {
        // Length of a RAR 5 variable-length integer: a set top bit means that another byte
        // follows.
        size_t n = 1;
        while (bytes[p + n - 1] & 0x80) ++n;
        return n;
    };
    // Each byte gives its low 7 bits, lowest group first: 0x80 0x01 takes two bytes and yields 0 +
    // (1 << 7) = 128.
    auto vint = [&](size_t p) {
        uint64_t v = 0;
        for (size_t k = 0; k < vint_len(p); ++k) v |= uint64_t(bytes[p + k] & 0x7F) << (7 * k);
        return v;
    };
    // The RAR 5 signature takes the first 8 bytes.
    size_t main_at = 8;
    // A header is a 4-byte CRC, a size, and that many bytes. With a one-byte size field holding
    // 10, the main header would end at 8 + 4 + 1 + 10 = 23, where the file header starts.
    size_t file_at = main_at + 4 + vint_len(main_at + 4) + vint(main_at + 4);
    // The header CRC covers the size field too, so body starts at that field and body_len counts
    // it.
    size_t body = file_at + 4, body_len = vint_len(body) + vint(body);
    std::string hdr(bytes.begin() + body, bytes.begin() + body + body_len);
    size_t name = hdr.find("stest1.txt");
    ASSERT_NE(name, std::string::npos);
    // Offset 5 is the digit, giving "stestX.txt". The length is unchanged, so no size field has to
    // be touched.
    bytes[body + name + 5] = 'X';
    uint32_t crc = codecs::crc32_update(0, std::span(bytes).subspan(body, body_len));
    // The CRC is stored lowest byte first, ahead of the bytes it covers.
    for (int k = 0; k < 4; ++k) bytes[file_at + k] = uint8_t(crc >> (8 * k));
    testkit::TempDir dir;
    fs::path patched = dir / "copies.rar";
    testkit::write_file(patched, bytes);

    fs::path dest = dir / "out";
    auto summary = extract_all(patched.string(), dest, arkiv::OpContext::create());
    // Only the renamed file has data. The 8 copies still point at "stest1.txt", which no entry is
    // called any more.
    EXPECT_EQ(summary.files, 1u);
    ASSERT_EQ(summary.failures.size(), 8u);
    EXPECT_EQ(summary.failures[0].message, "file copy source not found");
    EXPECT_FALSE(fs::exists(dest / "stest2.txt"));
}

// In a non-solid archive a damaged entry fails alone: the entries after it are intact and extract,
// as the reference readers extract them.
TEST(RarReader, DamagedEntryOfANonSolidArchiveFailsAlone) {
    testkit::TempDir tmp;
    auto bytes = testkit::read_file(rarfile("rar3-subdirs.rar"));
    ASSERT_GT(bytes.size(), 146u);
    // XOR with 0xFF changes the byte whatever its value was, and the file keeps its length, so
    // later headers stay where they were.
    bytes[146] ^= 0xFF;  // inside the packed data of the second file, "sub/with space/long fn.txt"
    testkit::write_file(tmp / "damaged.rar", bytes);
    auto ctx = arkiv::OpContext::create();
    auto a = arkiv::open(tmp / "damaged.rar", ctx);
    ASSERT_TRUE(a.has_value()) << a.error().display();
    arkiv::ExtractRequest req;
    req.destination = tmp / "out";
    auto x = a->backend->extract(req, ctx);
    ASSERT_TRUE(x.has_value()) << x.error().display();
    ASSERT_EQ(x->failures.size(), 1u);
    EXPECT_EQ(x->failures[0].entry, "sub/with space/long fn.txt");
    for (const char* intact : {"sub/dir2/file2.txt", "sub/üȵĩöḋè/file.txt", "sub/dir1/file1.txt"})
        EXPECT_TRUE(std::filesystem::is_regular_file(tmp / "out" / intact)) << intact;
    // Nothing is left under the damaged entry's name, not even the part decoded before the error
    // showed.
    EXPECT_FALSE(std::filesystem::exists(tmp / "out" / "sub/with space/long fn.txt"));
}

// Once RAR 5's check value has verified the password, damaged data is reported as damage; the
// password question is not asked again.
TEST(RarReader, DamageAfterAVerifiedPasswordIsADataError) {
    for (const char* name : {"rar5-psw.rar", "rar5-hpsw.rar"}) {
        SCOPED_TRACE(name);
        testkit::TempDir tmp;
        auto bytes = testkit::read_file(rarfile(name));
        // Counted from the end of the file. One flipped bit leaves sizes and headers alone, so the
        // damage can only show in the checksum of that entry.
        bytes[bytes.size() - 600] ^= 0x01;  // inside the stored data of stest2.txt
        testkit::write_file(tmp / "damaged.rar", bytes);
        auto ctx = password_context();
        auto a = arkiv::open(tmp / "damaged.rar", ctx);
        ASSERT_TRUE(a.has_value()) << a.error().display();
        auto t = a->backend->test(std::nullopt, ctx);
        ASSERT_TRUE(t.has_value()) << t.error().display();
        ASSERT_EQ(t->failures.size(), 1u);
        EXPECT_EQ(t->failures[0].entry, "stest2.txt");
        // The message has to speak of the checksum; a wrong-password report would send the user
        // looking for another password.
        EXPECT_NE(t->failures[0].message.find("checksum mismatch"), std::string::npos) << t->failures[0].message;
    }
}

TEST(RarReader, DamagedArchivesFailCleanly) {
    for (const char* name : {"rar5_truncated_huff.rar", "rar5_distance_overflow.rar", "rar5_bad_tables.rar",
                             "rar5_readtables_overflow.rar", "rar5_loop_bug.rar"}) {
        SCOPED_TRACE(name);
        auto ctx = arkiv::OpContext::create();
        auto a = arkiv::open(libarchive(name), ctx);
        if (!a) continue;  // refused at the headers
        auto t = a->backend->test(std::nullopt, ctx);
        // Either the whole test operation fails or at least one entry does. The outcome ruled out
        // is a clean result for a damaged archive.
        EXPECT_TRUE(!t || !t->failures.empty());
    }
}
