// Fixtures made at test time with the reference tools, and small helpers over the archive API.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/archive.hpp"
#include "arkiv/context.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"

namespace ziptest {

// A small tree: text, binary, an empty file, nested folders and a symbolic link.
inline void make_tree(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "dir" / "sub");
    testkit::write_file(root / "text.txt", testkit::text_bytes(40000, 1));
    testkit::write_file(root / "dir" / "random.bin", testkit::random_bytes(30000, 2));
    testkit::write_file(root / "dir" / "sub" / "empty", std::vector<uint8_t>{});
    testkit::write_file(root / "dir" / "sub" / "small.txt", std::string("small file\n"));
    std::filesystem::create_symlink("../text.txt", root / "dir" / "link");
}

inline void sh(const std::string& command) {
    auto r = testkit::run(command);
    ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err;
}

// Runs command in folder to make archive with encrypted_entries ZipCrypto entries. Their random
// encryption headers let a wrong password through the check byte about once in 256 entries, which
// would make the password tests flaky; the archive is made again until unzip refuses "wrong" for
// every encrypted entry.
inline void zip_refusing_wrong(const std::filesystem::path& folder, const std::string& command,
                               const std::filesystem::path& archive, size_t encrypted_entries) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::filesystem::remove(archive);
        sh("cd " + testkit::sh_quote(folder.string()) + " && " + command);
        auto t = testkit::run("unzip -P wrong -t " + testkit::sh_quote(archive.string()) + " 2>&1");
        size_t refused = 0;
        for (size_t at = t.out.find("incorrect password"); at != std::string::npos; at = t.out.find("incorrect password", at + 1))
            ++refused;
        // The summary line names the refusal once more.
        if (refused >= encrypted_entries + 1) return;
    }
    FAIL() << "every attempt let the wrong password through: " << command;
}

inline arkiv::OpContext context(std::shared_ptr<arkiv::Prompter> prompter = nullptr, std::optional<uint32_t> threads = std::nullopt) {
    auto ctx = arkiv::OpContext::create();
    ctx.prompter = prompter ? std::move(prompter) : std::make_shared<arkiv::NoPrompter>();
    ctx.threads = threads;
    return ctx;
}

inline arkiv::Archive open_ok(const std::filesystem::path& p, const arkiv::OpContext& ctx) {
    auto a = arkiv::open(p, ctx);
    EXPECT_TRUE(a.has_value()) << p << ": " << (a ? "" : a.error().display());
    if (!a) throw std::runtime_error("open failed");
    return std::move(*a);
}

inline std::vector<uint8_t> read_entry(arkiv::Backend& b, uint32_t index, const arkiv::OpContext& ctx) {
    auto s = b.open_entry(index, ctx);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().display());
    if (!s) return {};
    std::vector<uint8_t> out, buf(1 << 16);
    for (;;) {
        auto n = (*s)->read(buf);
        EXPECT_TRUE(n.has_value()) << (n ? "" : n.error().display());
        if (!n || *n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + *n);
    }
    return out;
}

inline std::vector<uint8_t> unzip_p(const std::filesystem::path& archive, const std::string& name, const std::string& password = {}) {
    const std::string pw = password.empty() ? "" : " -P " + testkit::sh_quote(password);
    auto r = testkit::run("unzip -p" + pw + " " + testkit::sh_quote(archive.string()) + " " + testkit::sh_quote(name));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return {r.out.begin(), r.out.end()};
}

}  // namespace ziptest
