// Fixtures made at test time with the reference tools, and small helpers over the archive API.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "arkiv/archive.hpp"
#include "arkiv/context.hpp"
#include "codecs/bytes.hpp"
#include "codecs/zipcrypto.hpp"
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

// Whether "wrong" fails the check byte of every ZipCrypto entry of the archive (no comment, no
// ZIP64), taking both bytes our reader accepts for entries with a data descriptor: the CRC's high
// byte and the DOS time's.
inline bool check_bytes_refuse_wrong(const std::filesystem::path& archive) {
    const auto zip = testkit::read_file(archive);
    if (zip.size() < 22) return false;
    const uint8_t* end = zip.data() + zip.size() - 22;
    const size_t count = codecs::le16(end + 10);
    size_t at = codecs::le32(end + 16);
    const std::string wrong = "wrong";
    for (size_t i = 0; i < count; ++i) {
        if (at + 46 > zip.size()) return false;
        const uint8_t* c = zip.data() + at;
        const uint16_t flags = codecs::le16(c + 8);
        const uint16_t time = codecs::le16(c + 12);
        const uint32_t crc = codecs::le32(c + 16);
        const size_t local = codecs::le32(c + 42);
        at += 46 + codecs::le16(c + 28) + codecs::le16(c + 30) + codecs::le16(c + 32);
        if (!(flags & 1)) continue;
        if (local + 30 > zip.size()) return false;
        const size_t data = local + 30 + codecs::le16(zip.data() + local + 26) + codecs::le16(zip.data() + local + 28);
        if (data + codecs::ZipCrypto::HEADER_SIZE > zip.size()) return false;
        std::array<uint8_t, codecs::ZipCrypto::HEADER_SIZE> head;
        std::copy_n(zip.begin() + ptrdiff_t(data), head.size(), head.begin());
        codecs::ZipCrypto cipher(std::span(reinterpret_cast<const uint8_t*>(wrong.data()), wrong.size()));
        cipher.decrypt(head);
        if (head.back() == uint8_t(crc >> 24) || ((flags & 8) && head.back() == uint8_t(time >> 8))) return false;
    }
    return true;
}

// Runs command in folder to make archive with encrypted_entries ZipCrypto entries. Their random
// encryption headers let a wrong password through the check byte about once in 256 entries (twice
// for our reader, which takes either check byte of an entry with a data descriptor), which would
// make the password tests flaky; the archive is made again until unzip and our check bytes refuse
// "wrong" for every encrypted entry.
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
        if (refused >= encrypted_entries + 1 && check_bytes_refuse_wrong(archive)) return;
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
