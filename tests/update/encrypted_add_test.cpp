// Adding files to an encrypted archive without a password in the options: the password is asked
// for, checked against an entry the archive holds (a wrong answer is asked again), and what is added
// goes under it, headers too where they were encrypted; an unanswered question fails the update
// and leaves the archive byte for byte as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "arkiv/archive.hpp"
#include "arkiv/create/create.hpp"
#include "arkiv/create/inputs.hpp"
#include "helpers.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"

namespace fs = std::filesystem;
using arkiv::Error;
using testkit::run;
using testkit::run_ok;
using update_test::adds;
using update_test::q;
using update_test::run_update;

namespace {

using Answers = testkit::PasswordScript;

void make_plain_source(const fs::path& root) {
    testkit::write_file(root / "a.txt", testkit::text_bytes(30000, 1));
    testkit::write_file(root / "sub/b.bin", testkit::random_bytes(5000, 2));
    testkit::write_file(root / "small.txt", std::string("tiny"));
}

// Our own writer for RAR, where no other tool writes the format.
void make_rar(const fs::path& archive, const fs::path& src, bool encrypt_names) {
    std::vector<fs::path> children;
    for (const auto& e : fs::directory_iterator(src)) children.push_back(e.path());
    auto gathered = arkiv::create::gather_inputs(children);
    ASSERT_TRUE(gathered);
    arkiv::CreateOptions o;
    o.format = uint8_t(arkiv::Format::Rar);
    o.level = 3;
    o.password = arkiv::Password("pw");
    o.encrypt_names = encrypt_names;
    auto made = arkiv::create::create_archive(archive, gathered->items, o, arkiv::OpContext::create());
    ASSERT_TRUE(made) << made.error().display();
}

struct Kind {
    const char* name;
    const char* file;
    std::function<void(const fs::path& archive, const fs::path& src)> make;
    bool names_encrypted;
};

std::vector<Kind> kinds() {
    const auto seven = [](const std::string& args) {
        return [args](const fs::path& archive, const fs::path& src) {
            run_ok("cd " + q(src) + " && 7zz a -bd " + args + " -ppw " + q(archive) + " . >/dev/null");
        };
    };
    return {
        {"AES ZIP", "a.zip", seven("-tzip -mem=AES256"), false},
        {"ZipCrypto ZIP", "c.zip", seven("-tzip -mem=ZipCrypto"), false},
        {"7z, data encrypted", "d.7z", seven("-mhe=off"), false},
        {"7z, headers encrypted", "h.7z", seven("-mhe=on"), true},
        {"RAR 5, data encrypted", "d.rar", [](const fs::path& a, const fs::path& s) { make_rar(a, s, false); }, false},
        {"RAR 5, headers encrypted", "h.rar", [](const fs::path& a, const fs::path& s) { make_rar(a, s, true); }, true},
    };
}

std::shared_ptr<testkit::ScriptedPrompter> prompter(Answers answers) {
    return std::make_shared<testkit::ScriptedPrompter>(std::move(answers));
}

arkiv::OpContext asking(const std::shared_ptr<testkit::ScriptedPrompter>& p) {
    auto ctx = arkiv::OpContext::create();
    ctx.prompter = p;
    return ctx;
}

// Every file entry as our reader lists it with the password, and whether each is encrypted.
std::map<std::string, bool> encrypted_files(const fs::path& archive) {
    auto ctx = arkiv::OpContext::create();
    ctx.prompter = std::make_shared<arkiv::PresetPassword>(arkiv::Password("pw"));
    auto opened = arkiv::open(archive, ctx);
    EXPECT_TRUE(opened) << opened.error().display();
    std::map<std::string, bool> out;
    if (opened)
        for (const auto& e : opened->backend->entries())
            if (e.kind == arkiv::EntryKind::File) out[e.name] = e.encrypted();
    return out;
}

// The other tools read every entry with the password and not without it.
void expect_tools_read_only_with_password(const fs::path& archive, bool rar) {
    if (rar) {
        const fs::path x = archive.parent_path() / "x";
        fs::remove_all(x);
        auto good = run("unar -q -f -D -p pw -o " + q(x) + " " + q(archive));
        EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
        EXPECT_EQ(testkit::read_file(x / "new.txt"), testkit::read_file(archive.parent_path() / "new.txt"));
        fs::remove_all(x);
        EXPECT_NE(run("unar -q -f -D -p wrong -o " + q(x) + " " + q(archive)).exit_code, 0);
        fs::remove_all(x);
        return;
    }
    auto good = run("7zz t -bd -ppw " + q(archive));
    EXPECT_EQ(good.exit_code, 0) << good.out << good.err;
    EXPECT_EQ(run("7zz e -bd -so -ppw " + q(archive) + " new.txt").out, "added");
    EXPECT_NE(run("7zz t -bd -pwrong " + q(archive)).exit_code, 0);
}

}  // namespace

TEST(EncryptedAdd, AsksChecksAndEncryptsWhatItAdds) {
    for (const char* tool : {"7zz", "unar"}) TESTKIT_REQUIRE_TOOL(tool);
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.name);
        testkit::TempDir dir;
        make_plain_source(dir / "src");
        testkit::write_file(dir / "new.txt", std::string("added"));
        const fs::path archive = dir / kind.file;
        kind.make(archive, dir / "src");
        const auto before = testkit::read_file(archive);

        // Unanswered, or no prompter at all: nothing is written.
        for (auto ctx : {asking(prompter({std::nullopt})), arkiv::OpContext::create()}) {
            auto refused = run_update(archive, adds({dir / "new.txt"}), {}, ctx);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().display(), "password required");
            EXPECT_TRUE(testkit::read_file(archive) == before);
            EXPECT_TRUE(update_test::temporaries(dir.path()).empty());
        }

        // A wrong answer is caught on an existing entry and asked again.
        auto answers = prompter({"wrong", "pw"});
        auto added = run_update(archive, adds({dir / "new.txt"}), {}, asking(answers));
        ASSERT_TRUE(added) << added.error().display();
        EXPECT_EQ(answers->attempts(), (std::vector<uint32_t>{0, 1}));

        const auto files = encrypted_files(archive);
        EXPECT_EQ(files.size(), 4u);
        for (const auto& [name, encrypted] : files) EXPECT_TRUE(encrypted) << name;
        if (kind.names_encrypted) {
            // Nothing, new names included, is listed without the password.
            auto listed = arkiv::open(archive, arkiv::OpContext::create());
            ASSERT_FALSE(listed);
            EXPECT_EQ(listed.error().tag(), Error::Tag::PasswordRequired);
        }
        expect_tools_read_only_with_password(archive, std::string(kind.file).ends_with(".rar"));
    }
}
