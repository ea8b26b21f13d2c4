// Self-extracting files built as the writer builds them: the stub's bytes, then a ZIP whose offsets
// are shifted by the stub's length (zip -A), or a 7z archive as 7zz wrote it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "testkit.hpp"

namespace fs = std::filesystem;
using testkit::run;
using testkit::sh_quote;

namespace {

using testkit::quoted;

class Sfx : public ::testing::Test {
protected:
    void SetUp() override {
        TESTKIT_REQUIRE_TOOL("zip");
        TESTKIT_REQUIRE_TOOL("7zz");
        fs::create_directories(tmp / "src/pkg/sub");
        testkit::write_file(tmp / "src/pkg/a.txt", std::string("hello\n"));
        testkit::write_file(tmp / "src/pkg/sub/b.bin", testkit::random_bytes(70000, 7));
        ::chmod((tmp / "src/pkg/a.txt").c_str(), 0754);
    }

    // The stub followed by a ZIP made in src with the given zip options, offsets adjusted.
    fs::path zip_sfx(const std::string& name, const std::string& zip_opts, const std::string& what = "pkg") {
        auto zip = tmp / (name + ".zip");
        EXPECT_EQ(run("cd " + quoted(tmp / "src") + " && zip -qr " + zip_opts + " " + quoted(zip) + " " + what).exit_code, 0);
        return join(name, zip, true);
    }

    // The stub followed by what 7zz writes: a 7z, or with zip set a ZIP (offsets then adjusted).
    fs::path sevenz_sfx(const std::string& name, const std::string& opts, const std::string& what = "pkg", bool zip = false) {
        auto archive = tmp / (name + (zip ? ".zip" : ".7z"));
        EXPECT_EQ(run("cd " + quoted(tmp / "src") + " && 7zz a -bso0 -bsp0 " + opts + " " + quoted(archive) + " " + what).exit_code, 0);
        return join(name, archive, zip);
    }

    fs::path join(const std::string& name, const fs::path& archive, bool adjust) {
        auto out = tmp / (name + ".run");
        EXPECT_EQ(run("cat " + quoted(testkit::built("zarnik-sfx")) + " " + quoted(archive) + " > " + quoted(out) + " && chmod 755 " + quoted(out))
                      .exit_code,
                  0);
        if (adjust) {
            EXPECT_EQ(run("zip -qA " + quoted(out)).exit_code, 0);
        }
        return out;
    }

    // Runs the stub without a terminal.
    testkit::RunResult stub(const fs::path& program, const std::string& args) { return run(quoted(program) + " " + args); }

    testkit::RunResult on_terminal(const fs::path& program, const std::string& args, const std::string& answers) {
        testkit::write_file(tmp / "answers", answers);
        return run("python3 " + quoted(fs::path(ZARNIK_TEST_SOURCE) / "pty_answer.py") + " " + quoted(tmp / "answers") + " " + quoted(program) +
                   " " + args);
    }

    // ZIP64 records throughout, written by python3 straight after the stub so that its offsets count
    // from the start of the file (zip -A cannot adjust ZIP64 archives).
    fs::path zip64_sfx(const std::string& name) {
        auto out = tmp / (name + ".run");
        auto script = tmp / "zip64.py";
        testkit::write_file(script, std::string(R"(import os, sys, zipfile
stub, src, out = sys.argv[1:4]
with open(out, "wb") as f:
    f.write(open(stub, "rb").read())
    with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED) as z:
        for root, dirs, files in os.walk(os.path.join(src, "pkg")):
            rel = os.path.relpath(root, src)
            z.writestr(zipfile.ZipInfo(rel + "/"), b"")
            for n in files:
                info = zipfile.ZipInfo.from_file(os.path.join(root, n), os.path.join(rel, n))
                with z.open(info, "w", force_zip64=True) as w:
                    w.write(open(os.path.join(root, n), "rb").read())
os.chmod(out, 0o755)
)"));
        EXPECT_EQ(run("python3 " + quoted(script) + " " + quoted(testkit::built("zarnik-sfx")) + " " + quoted(tmp / "src") + " " + quoted(out)).exit_code, 0);
        return out;
    }

    bool same_tree(const fs::path& a, const fs::path& b) { return run("diff -r " + quoted(a) + " " + quoted(b)).exit_code == 0; }

    testkit::TempDir tmp;
};

}  // namespace

TEST_F(Sfx, ListsAndExtractsEveryLayout) {
    enum Kind { Zip, Zip64, ZipAes, SevenZ };
    struct Case {
        const char* name;
        Kind kind;
        const char* opts;
    };
    const Case cases[] = {
        {"plain", Zip, ""},
        {"zip64", Zip64, ""},
        {"zipcrypto", Zip, "-P secret"},
        {"zip-aes256", ZipAes, "-tzip -psecret -mem=AES256"},
        {"sevenz", SevenZ, ""},
        {"sevenz-enc", SevenZ, "-psecret"},
        {"sevenz-hdr", SevenZ, "-psecret -mhe=on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path prog;
        if (c.kind == Zip) prog = zip_sfx(c.name, c.opts);
        else if (c.kind == Zip64) prog = zip64_sfx(c.name);
        else prog = sevenz_sfx(c.name, c.opts, "pkg", c.kind == ZipAes);
        auto list = stub(prog, "-l -p secret");
        EXPECT_EQ(list.exit_code, 0) << list.err;
        EXPECT_NE(list.out.find("         70000 "), std::string::npos) << list.out;
        EXPECT_NE(list.out.find("pkg/sub/\n"), std::string::npos) << list.out;
        auto dest = tmp / (std::string("out-") + c.name);
        auto r = stub(prog, "-y -p secret -o " + quoted(dest));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(same_tree(tmp / "src/pkg", dest / "pkg"));
        EXPECT_NE(r.out.find("Extracted 2 file(s) and 2 folder(s) to"), std::string::npos) << r.out;
    }
    // Modes keep their permission bits (ZIP carries the Unix mode).
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "out-plain/pkg/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0754u);
}

TEST_F(Sfx, ListMarksEncryptedZipEntriesWithoutAsking) {
    auto prog = zip_sfx("enc", "-P secret");
    auto r = stub(prog, "-l");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("             6 * pkg/a.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("                 pkg/\n"), std::string::npos) << r.out;
    auto sevenz = sevenz_sfx("hdr", "-psecret -mhe=on");
    auto h = stub(sevenz, "-l -y");
    EXPECT_EQ(h.exit_code, 1);
    EXPECT_EQ(h.err, "error: a password is required\n");
}

// Names are listed byte for byte into a file or pipe; on a terminal their control characters are
// escaped, so an archive cannot clear the screen or rewrite what was printed.
TEST_F(Sfx, ListEscapesControlCharactersOnATerminal) {
    auto script = tmp / "names.py";
    testkit::write_file(script, std::string(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("evil\x1b[2Jname.txt", "x")
    z.writestr("c1\u009bbell\x07.txt", "y")
)"));
    ASSERT_EQ(run("python3 " + quoted(script) + " " + quoted(tmp / "names.zip")).exit_code, 0);
    auto prog = join("names", tmp / "names.zip", true);
    auto piped = stub(prog, "-l");
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_NE(piped.out.find("   evil\x1b[2Jname.txt\n"), std::string::npos) << piped.out;
    auto shown = on_terminal(prog, "-l", "");
    EXPECT_EQ(shown.exit_code, 0) << shown.out;
    EXPECT_NE(shown.out.find("   evil\\x1b[2Jname.txt"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("   c1\\u{9b}bell\\x07.txt"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find_first_of("\x1b\x07"), std::string::npos) << shown.out;
}

TEST_F(Sfx, PasswordFailuresWithoutTerminal) {
    auto zip = zip_sfx("enc", "-P secret");
    EXPECT_EQ(stub(zip, "-o " + quoted(tmp / "d1")).err, "error: a password is required\n");
    EXPECT_EQ(stub(zip, "-p wrong -o " + quoted(tmp / "d2")).err, "error: wrong password\n");
    auto sevenz = sevenz_sfx("hdr", "-psecret -mhe=on");
    EXPECT_EQ(stub(sevenz, "-p wrong -o " + quoted(tmp / "d3")).err, "error: wrong password\n");
    EXPECT_FALSE(fs::exists(tmp / "d3"));
}

TEST_F(Sfx, TerminalPromptsConfirmationThenPasswords) {
    auto zip = zip_sfx("enc", "-P secret");
    auto dest = tmp / "d";
    // Confirmation, then "Password: " once, then "Wrong password. Password: " up to three times.
    auto r = on_terminal(zip, "-o " + quoted(dest), "\nbad1\nbad2\nsecret\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Extract 2 file(s), 70006 bytes, to " + dest.string() + "?\r\nExisting files will be replaced. [Y/n] "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Wrong password. Password: "), std::string::npos);
    EXPECT_EQ(r.out.find("secret"), std::string::npos) << "the password was echoed";
    EXPECT_TRUE(same_tree(tmp / "src/pkg", dest / "pkg"));

    auto refused = on_terminal(zip, "-o " + quoted(tmp / "e"), "YES\n");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find("error: cancelled"), std::string::npos) << refused.out;

    auto used_up = on_terminal(zip, "-o " + quoted(tmp / "f"), "y\nw1\nw2\nw3\nw4\n");
    EXPECT_EQ(used_up.exit_code, 1);
    EXPECT_NE(used_up.out.find("error: wrong password"), std::string::npos) << used_up.out;
}

TEST_F(Sfx, DefaultDestination) {
    // One top-level folder: next to the program.
    auto single = zip_sfx("single", "");
    fs::create_directories(tmp / "a");
    fs::rename(single, tmp / "a/single.run");
    EXPECT_EQ(stub(tmp / "a/single.run", "-y").exit_code, 0);
    EXPECT_TRUE(same_tree(tmp / "src/pkg", tmp / "a/pkg"));

    // Two top-level items: a folder named after the program's stem.
    testkit::write_file(tmp / "src/top.txt", std::string("top\n"));
    auto two = zip_sfx("backup", "", "pkg top.txt");
    EXPECT_EQ(stub(two, "-y").exit_code, 0);
    EXPECT_TRUE(fs::exists(tmp / "backup/top.txt"));
    EXPECT_TRUE(fs::exists(tmp / "backup/pkg/sub/b.bin"));

    // No extension: a sibling folder, never the program's own path.
    fs::rename(two, tmp / "installer");
    auto r = stub(tmp / "installer", "-y");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(tmp / "installer-extracted/top.txt"));
}

TEST_F(Sfx, UsageAndDamage) {
    auto prog = zip_sfx("plain", "");
    struct Case {
        const char* args;
        int code;
        const char* first_line;
    };
    const Case cases[] = {
        {"-?", 2, "unknown argument: -?"},
        {"-o", 2, "--dest needs a value"},
        {"--password", 2, "--password needs a value"},
        {"-h bogus", 2, "unknown argument: bogus"},
        {"-yl", 2, "unknown argument: -yl"},
        {"--dest=x", 2, "unknown argument: --dest=x"},
        // A password in a form the stub does not take is still never echoed.
        {"--password=secret", 2, "unknown argument: --password=<hidden>"},
        {"-psecret", 2, "unknown argument: -p<hidden>"},
        {"-y --passwordsecret", 2, "unknown argument: --password<hidden>"},
    };
    for (const auto& c : cases) {
        auto r = stub(prog, c.args);
        EXPECT_EQ(r.exit_code, c.code) << c.args;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
        EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\n\nUsage: <program> [options]\n"), std::string::npos);
    }
    auto help = stub(prog, "/? -l");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.size(), 351u);

    // The stub alone carries no archive.
    auto bare = stub(testkit::built("zarnik-sfx"), "-y -l");
    EXPECT_EQ(bare.exit_code, 1);
    EXPECT_EQ(bare.err, "error: no archive is attached to this program\n");

    // A damaged payload fails with a message, never a crash.
    auto bytes = testkit::read_file(prog);
    for (size_t i = bytes.size() - 300; i < bytes.size() - 200; ++i) bytes[i] ^= 0x5A;
    testkit::write_file(tmp / "damaged.run", bytes);
    ::chmod((tmp / "damaged.run").c_str(), 0755);
    auto d = stub(tmp / "damaged.run", "-y -o " + quoted(tmp / "dd"));
    EXPECT_EQ(d.exit_code, 1);
    EXPECT_EQ(d.err.rfind("error: ", 0), 0u) << d.err;
}

// Names that would leave the destination, links, and the stub's own file are never written.
TEST_F(Sfx, HostilePayloadsStayInside) {
    auto script = tmp / "hostile.py";
    testkit::write_file(script, std::string(R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("../escape.txt", "x")
    z.writestr("/abs/rooted.txt", "rooted")
    z.writestr("c:evil.txt", "x")
    z.writestr("a/../b.txt", "x")
    link = zipfile.ZipInfo("link")
    link.external_attr = (0o120777 << 16)
    z.writestr(link, "/etc/passwd")
    z.writestr("win\\style\\name.txt", "w")
)"));
    ASSERT_EQ(run("python3 " + quoted(script) + " " + quoted(tmp / "h.zip")).exit_code, 0);
    auto prog = join("h", tmp / "h.zip", true);
    fs::create_directories(tmp / "box/dest");
    auto r = stub(prog, "-y -o " + quoted(tmp / "box/dest"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("Skipped 4 entr(ies) with unsafe paths or links"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(tmp / "box/dest/abs/rooted.txt"));
    EXPECT_TRUE(fs::exists(tmp / "box/dest/win/style/name.txt"));
    EXPECT_FALSE(fs::exists(tmp / "box/escape.txt"));
    EXPECT_FALSE(fs::exists(tmp / "box/dest/link"));

    // A link planted at a target is in the way, not followed.
    fs::create_directories(tmp / "box2/pkg");
    fs::create_symlink(tmp / "victim.txt", tmp / "box2/pkg/a.txt");
    auto plain = zip_sfx("plain", "");
    auto l = stub(plain, "-y -o " + quoted(tmp / "box2"));
    EXPECT_EQ(l.exit_code, 1);
    EXPECT_NE(l.err.find("is in the way"), std::string::npos) << l.err;
    EXPECT_FALSE(fs::exists(tmp / "victim.txt"));

    // An archive whose single item has the program's own name must not overwrite the program.
    testkit::write_file(tmp / "src/self.run", std::string("not the program\n"));
    auto self = zip_sfx("self", "", "self.run");
    auto before = testkit::read_file(self);
    auto s = stub(self, "-y");
    EXPECT_EQ(s.exit_code, 1);
    EXPECT_NE(s.err.find("is in the way"), std::string::npos) << s.err;
    EXPECT_EQ(testkit::read_file(self), before);
}

TEST_F(Sfx, LinksNothingOfTheArchiveLibrary) {
    TESTKIT_REQUIRE_TOOL("nm");
    auto r = run("nm -C " + quoted(testkit::built("zarnik-sfx")) + " | grep -E ' (arkiv|relic)::' | head -5");
    EXPECT_EQ(r.out, "");
}
