// RAR 1.3 archives built by hand (no tool here writes them), the password kinds, and hostile
// archives that must fail cleanly.
#include <gtest/gtest.h>

#include <chrono>

#include "containers/rar/family.hpp"
#include "rar_v4_support.hpp"
#include "testkit.hpp"

namespace {

using containers::rar::Error;
using namespace rar_v4_test;

void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}

uint16_t sum16(const std::string& data) {
    uint16_t s = 0;
    for (unsigned char c : data) {
        s = static_cast<uint16_t>(s + c);
        s = static_cast<uint16_t>((s << 1) | (s >> 15));
    }
    return s;
}

// A RAR 1.3 archive of stored files: "RE~^", the 7-byte main header, then per file the 21-byte
// header, the name and the data.
std::vector<uint8_t> rar13_archive(const std::vector<std::pair<std::string, std::string>>& files, uint8_t main_flags,
                                   bool break_checksum = false) {
    std::vector<uint8_t> a = {'R', 'E', '~', '^'};
    put16(a, 7);
    a.push_back(main_flags);
    for (const auto& [name, data] : files) {
        put32(a, static_cast<uint32_t>(data.size()));
        put32(a, static_cast<uint32_t>(data.size()));
        put16(a, static_cast<uint16_t>(sum16(data) ^ (break_checksum ? 1 : 0)));
        put16(a, static_cast<uint32_t>(21 + name.size()));
        put32(a, (44u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (30u << 5) | 10u);  // 2024-06-15 13:30:20
        a.push_back(0x20);                                 // archive attribute
        a.push_back(0);                                    // flags
        a.push_back(2);                                    // unpack version 1.3
        a.push_back(static_cast<uint8_t>(name.size()));
        a.push_back(0);  // stored
        a.insert(a.end(), name.begin(), name.end());
        a.insert(a.end(), data.begin(), data.end());
    }
    return a;
}

std::unique_ptr<containers::rar::Archive> open_bytes(std::vector<uint8_t> bytes, const containers::rar::Options& options,
                                                     Error* error = nullptr) {
    auto source = containers::rar::Source::from_reader(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes)));
    EXPECT_TRUE(source);
    auto sig = containers::rar::find_signature(**source);
    if (!sig) {
        if (error) *error = sig.error();
        return nullptr;
    }
    auto a = containers::rar::open(*source, *sig, options);
    if (!a) {
        if (error) *error = a.error();
        return nullptr;
    }
    return std::move(*a);
}

TEST(Rar13, ListsAndExtractsStoredFilesCheckingTheirSum) {
    auto archive = open_bytes(rar13_archive({{"README.TXT", "hello, old world\r\n"}, {"EMPTY.DAT", ""}}, 0x08), {});
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->family(), containers::rar::Family::Rar13);
    EXPECT_TRUE(archive->flags().solid);
    auto files = archive->files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(listed_name(files[0]), "README.TXT");
    EXPECT_EQ(files[0].unpacked_size, 18u);
    EXPECT_TRUE(files[0].stored);
    EXPECT_EQ(files[0].unpack_version, 13);
    auto* t = std::get_if<containers::rar::DosTime>(&files[0].modified);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->value >> 25, 44u);
    auto data = extract_all(*archive, {});
    EXPECT_EQ(std::string(data["README.TXT"].begin(), data["README.TXT"].end()), "hello, old world\r\n");
    EXPECT_TRUE(data["EMPTY.DAT"].empty());

    auto broken = open_bytes(rar13_archive({{"A.TXT", "abc"}}, 0, true), {});
    ASSERT_TRUE(broken);
    std::string error;
    extract_all(*broken, {}, &error);
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;
}

TEST(Rar13, TruncatedHeadersAreErrors) {
    auto bytes = rar13_archive({{"A.TXT", "abc"}}, 0);
    bytes.resize(4 + 7 + 10);
    Error error = Error::cancelled();
    EXPECT_FALSE(open_bytes(bytes, {}, &error) && !open_bytes(bytes, {})->files().empty());
}

struct PasswordCase {
    const char* file;
    const char* password;
    Error::Kind open_kind;      // Cancelled: opens
    Error::Kind extract_kind;  // Cancelled: extracts
};

class Passwords : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(Passwords, FailWithTheirKind) {
    auto options = with_password(GetParam().password);
    auto archive = containers::rar::open_path(testkit::shared_fixture(GetParam().file).string(), options);
    if (GetParam().open_kind != Error::Kind::Cancelled) {
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error().kind(), GetParam().open_kind) << archive.error().display();
        return;
    }
    ASSERT_TRUE(archive) << archive.error().display();
    auto r = (*archive)->extract(options, [](size_t, const containers::rar::FileRecord&) -> containers::rar::Result<containers::rar::Selection> {
        return containers::rar::Selection::extract(containers::rar::discard_writer());
    });
    if (GetParam().extract_kind == Error::Kind::Cancelled) {
        EXPECT_TRUE(r) << r.error().display();
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), GetParam().extract_kind) << r.error().display();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, Passwords,
    ::testing::Values(
        PasswordCase{"rarfile/rar3-comment-hpsw.rar", nullptr, Error::Kind::PasswordRequired, Error::Kind::Cancelled},
        PasswordCase{"rarfile/rar3-comment-hpsw.rar", "wrong", Error::Kind::WrongPassword, Error::Kind::Cancelled},
        PasswordCase{"rarfile/rar3-comment-psw.rar", nullptr, Error::Kind::Cancelled, Error::Kind::PasswordRequired},
        PasswordCase{"libarchive/rar4_encrypted.rar", "wrong", Error::Kind::Cancelled, Error::Kind::Checksum},
        PasswordCase{"libarchive/rar4_solid_encrypted.rar", "wrong", Error::Kind::Cancelled, Error::Kind::Checksum},
        PasswordCase{"libarchive/rar4_encrypted_filenames.rar", nullptr, Error::Kind::PasswordRequired, Error::Kind::Cancelled},
        PasswordCase{"libarchive/rar_encryption_data.rar", nullptr, Error::Kind::Cancelled, Error::Kind::PasswordRequired}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Damaged and hostile archives: an error or a clean end, never a crash, a hang or endless output.
TEST(Hostile, ArchivesFailCleanly) {
    for (const char* file : {"rar_invalid1.rar", "rar_endarc_huge.rar", "rar_newsub_huge.rar", "rar_noeof.rar",
                             "rar_overflow.rar", "rar_ppmd_use_after_free.rar", "rar_ppmd_use_after_free2.rar",
                             "rar_symlink_huge.rar", "rar_unbound_staticdata.rar", "rar_newsub_rr_over_1m.rar",
                             "rar_seek_data_cursor0.rar"}) {
        auto start = std::chrono::steady_clock::now();
        containers::rar::Options options;
        options.memory_limit = 64u << 20;
        auto archive = containers::rar::open_path(testkit::shared_fixture(std::string("libarchive/") + file).string(), options);
        uint64_t written = 0;
        if (archive) {
            auto counter = std::make_shared<codecs::io::CountingWriter>();
            (void)(*archive)->extract(options, [&](size_t, const containers::rar::FileRecord&) -> containers::rar::Result<containers::rar::Selection> {
                return containers::rar::Selection::extract(counter);
            });
            written = counter->count;
            uint64_t declared = 0;
            for (const auto& f : (*archive)->files()) declared += f.unpacked_size;
            EXPECT_LE(written, declared) << file;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << file;
    }
}

}  // namespace
