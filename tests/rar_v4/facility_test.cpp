// RAR 1.3 archives built by hand (no tool here writes them), the password kinds, and hostile
// archives that must fail cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "containers/rar/family.hpp"
#include "rar_v4_support.hpp"
#include "testkit.hpp"

namespace {

using containers::rar::Error;
using namespace rar_v4_test;

// Appends the low 16 bits of x, low byte first, so 0x1234 becomes 34 12. Higher bits are dropped
// by the casts, so a caller must pass a value that fits.
void put16(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
}
// Low half first, which together with put16 gives little-endian order: 0x12345678 is written as 78
// 56 34 12.
void put32(std::vector<uint8_t>& v, uint32_t x) {
    put16(v, x & 0xffff);
    put16(v, x >> 16);
}

// Adds each byte, then rotates the 16-bit sum left by one, so the result depends on byte order as
// well as content. "ab" goes 97, 194, then 292, 584. Empty data gives 0.
uint16_t sum16(const std::string& data) {
    uint16_t s = 0;
    // Reading through unsigned char keeps bytes of 0x80 and above positive; a signed char would
    // subtract from the sum.
    for (unsigned char c : data) {
        s = static_cast<uint16_t>(s + c);
        // The shift is done in int, so the cast is what discards the bit that s >> 15 has already
        // carried round to the bottom.
        s = static_cast<uint16_t>((s << 1) | (s >> 15));
    }
    return s;
}

// The RAR 1.3 cipher as the format describes it, encrypting: three key bytes from the password
// (a sum, an XOR and a sum rotated left by one bit after each byte), then each byte raised by a
// running sum of running sums.
struct Rar13Key {
    // Doubles as the running cipher state. The member order matters, because the comment test
    // fills it positionally as {0, 7, 77}.
    uint8_t sum = 0, mix = 0, rotated = 0;
};
// The three bytes are independent of each other. For "ab", sum is 0x61 then 0xc3, mix is 0x61 then
// 0x03, and rotated is 0xc2 then 0x48 (0xc2 + 0x62 wraps to 0x24 before the rotation).
Rar13Key rar13_key(const std::string& password) {
    Rar13Key k;
    for (unsigned char c : password) {
        k.sum = static_cast<uint8_t>(k.sum + c);
        k.mix ^= c;
        k.rotated = static_cast<uint8_t>(k.rotated + c);
        k.rotated = static_cast<uint8_t>((k.rotated << 1) | (k.rotated >> 7));
    }
    return k;
}
// The key is taken by value, so each call starts from the fresh password state and one file's
// bytes don't affect the next. The length never changes, so sizes can be taken before or after
// encrypting.
std::vector<uint8_t> rar13_encrypt(std::vector<uint8_t> data, Rar13Key k) {
    for (uint8_t& b : data) {
        // mix must advance before sum, and sum before the byte is changed; rotated stays constant.
        // Under the key (0, 7, 77) the first byte is raised by 84 (7 + 77) and the second by 245
        // (84 + 161), modulo 256.
        k.mix = static_cast<uint8_t>(k.mix + k.rotated);
        k.sum = static_cast<uint8_t>(k.sum + k.mix);
        b = static_cast<uint8_t>(b + k.sum);
    }
    return data;
}

// The RAR 1.5 packed forms of two texts, taken from rarfile/rar15-comment.rar (no tool here writes
// RAR 1.3 archives, whose packed data is the same format).
const std::vector<uint8_t> kPackedFoooo = {0x13, 0xd3, 0x7a, 0xf0, 0x80, 0x08, 0x9c};  // "foooo\r\n"
// 18 bytes that unpack to 16 characters. They are kept unscrambled here; the comment test applies
// the cipher itself.
const std::vector<uint8_t> kPackedComment = {0x0f, 0x92, 0xe5, 0x07, 0xa3, 0xf5, 0xfe, 0xb4, 0x8f,
                                             0x4a, 0x0f, 0x5d, 0xed, 0x15, 0xe1, 0x34, 0x40, 0x00};  // "RARcomment -----"

// Describes one file for rar13_archive. data is needed even when packed is given, since the
// unpacked size and the checksum are both computed from it.
struct Member {
    std::string name;
    std::string data;
    std::vector<uint8_t> packed = {};  // RAR 1.5 compressed form of data; stored when empty
    const char* password = nullptr;    // encrypted under this password
};

// A RAR 1.3 archive: "RE~^", the 7-byte main header followed by comment_area (the comment's
// length and bytes), then per file the 21-byte header, the name and the data.
std::vector<uint8_t> rar13_archive(const std::vector<Member>& files, uint8_t main_flags, bool break_checksum = false,
                                   const std::vector<uint8_t>& comment_area = {}) {
    std::vector<uint8_t> a = {'R', 'E', '~', '^'};
    // The 7 covers the four marker bytes, this two-byte length and the flags byte. The comment
    // area is counted too, so the first file header begins exactly at this offset.
    put16(a, static_cast<uint32_t>(7 + comment_area.size()));
    a.push_back(main_flags);
    a.insert(a.end(), comment_area.begin(), comment_area.end());
    for (const auto& f : files) {
        std::vector<uint8_t> body = f.packed.empty() ? std::vector<uint8_t>(f.data.begin(), f.data.end()) : f.packed;
        // Encryption comes last, over the bytes as they will be stored, packed or not. The size
        // written next is therefore that of the final body.
        if (f.password) body = rar13_encrypt(std::move(body), rar13_key(f.password));
        put32(a, static_cast<uint32_t>(body.size()));
        put32(a, static_cast<uint32_t>(f.data.size()));
        // The sum is taken over the plain, unpacked data, which is how a wrong password shows up
        // as a checksum failure. Flipping the lowest bit guarantees a mismatch: "abc" sums to 1366
        // and is written as 1367.
        put16(a, static_cast<uint16_t>(sum16(f.data) ^ (break_checksum ? 1 : 0)));
        // 21 is the total of the fixed fields: 4 + 4 + 2 + 2 + 4 bytes up to the time, then five
        // single bytes. Adding a field means changing this number.
        put16(a, static_cast<uint32_t>(21 + f.name.size()));
        // DOS date and time: the year counts from 1980, so 44 is 2024, and seconds are held in
        // units of two, so 10 is 20 seconds.
        put32(a, (44u << 25) | (6u << 21) | (15u << 16) | (13u << 11) | (30u << 5) | 10u);  // 2024-06-15 13:30:20
        a.push_back(0x20);                                 // archive attribute
        a.push_back(f.password ? 0x04 : 0);                // flags
        a.push_back(2);                                    // unpack version 1.3
        // One byte holds the name length, so names must stay below 256 bytes to agree with the
        // header size above.
        a.push_back(static_cast<uint8_t>(f.name.size()));
        a.push_back(f.packed.empty() ? 0 : 3);  // stored, or the normal method
        a.insert(a.end(), f.name.begin(), f.name.end());
        a.insert(a.end(), body.begin(), body.end());
    }
    return a;
}

// Runs the signature search and then the open. A failure in either returns null and copies the
// cause to error when one was passed; on success error is left untouched.
std::unique_ptr<containers::rar::Archive> open_bytes(std::vector<uint8_t> bytes, const containers::rar::Options& options,
                                                     Error* error = nullptr) {
    auto source = containers::rar::Source::from_reader(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes)));
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
    // returning void.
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
    // Main flag 0x08 is the one expected back as solid below. The empty second file covers a body
    // of zero bytes with a checksum of 0.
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

    // The damaged sum belongs to the file's data, not to a header, so the archive must still open
    // and fail only on extraction.
    auto broken = open_bytes(rar13_archive({{"A.TXT", "abc"}}, 0, true), {});
    ASSERT_TRUE(broken);
    std::string error;
    extract_all(*broken, {}, &error);
    EXPECT_NE(error.find("CRC"), std::string::npos) << error;
}

TEST(Rar13, TruncatedHeadersAreErrors) {
    auto bytes = rar13_archive({{"A.TXT", "abc"}}, 0);
    // Leaves 21 bytes: the 7 of marker and main header, then 14 of the file header's 21, so the
    // cut falls inside the timestamp.
    bytes.resize(4 + 7 + 10);
    Error error = Error::cancelled();
    // Passes when the open fails or when it yields no files; only a listed file is a failure. The
    // second open is dereferenced only if the first succeeded.
    EXPECT_FALSE(open_bytes(bytes, {}, &error) && !open_bytes(bytes, {})->files().empty());
}

// Stored and packed files under the RAR 1.3 cipher: the right password gives the bytes back, a
// wrong one fails the checksum (or the packed stream), none asks for one.
TEST(Rar13, EncryptedFilesNeedTheirPassword) {
    // Covers a stored and a packed file under the cipher, plus a plain one that must come out
    // whichever password is given.
    auto bytes = rar13_archive({{"HELLO.TXT", "hello, old world\r\n", {}, "password"},
                                {"FOOOO.TXT", "foooo\r\n", kPackedFoooo, "password"},
                                {"PLAIN.TXT", "not secret"}},
                               0);
    struct Case {
        const char* password;
        std::optional<Error::Kind> failure;
    };
    for (const Case& c :
         {Case{"password", std::nullopt}, Case{"wrong", Error::Kind::Crc}, Case{nullptr, Error::Kind::PasswordRequired}}) {
        SCOPED_TRACE(c.password ? c.password : "(none)");
        auto options = with_password(c.password);
        auto archive = open_bytes(bytes, options);
        ASSERT_TRUE(archive);
        EXPECT_TRUE(archive->files()[0].encrypted);
        EXPECT_FALSE(archive->files()[2].encrypted);
        std::map<std::string, std::shared_ptr<codecs::io::VectorWriter>> out;
        std::vector<Error::Kind> failures;
        // One extract call per file, selecting only file i, so an error in one file is recorded
        // without stopping the others from being tried.
        for (size_t i = 0; i < archive->files().size(); ++i) {
            auto w = std::make_shared<codecs::io::VectorWriter>();
            out[listed_name(archive->files()[i])] = w;
            auto r = archive->extract(options, [&](size_t j, const containers::rar::FileRecord&)
                                                   -> containers::rar::Result<containers::rar::Selection> {
                return j == i ? containers::rar::Selection::extract(w) : containers::rar::Selection::skip();
            });
            if (!r) failures.push_back(r.error().kind());
        }
        auto text = [&](const char* name) { return std::string(out[name]->bytes.begin(), out[name]->bytes.end()); };
        EXPECT_EQ(text("PLAIN.TXT"), "not secret");
        if (!c.failure) {
            EXPECT_TRUE(failures.empty());
            EXPECT_EQ(text("HELLO.TXT"), "hello, old world\r\n");
            EXPECT_EQ(text("FOOOO.TXT"), "foooo\r\n");
        } else {
            // Exactly two failures of the same kind: both encrypted files fail and the plain one
            // doesn't.
            EXPECT_EQ(failures, std::vector<Error::Kind>(2, *c.failure));
        }
    }
}

// The archive comment after the main header: stored as text, or packed with the RAR 1.5 method and
// scrambled with the RAR 1.3 cipher under the fixed key (0, 7, 77).
TEST(Rar13, CommentsStoredAndPacked) {
    // The length field counts the two-byte unpacked size as well as the packed bytes: 18 + 2 = 20.
    // length_bias overstates it without adding bytes, so a bias of 40 claims 60.
    auto packed_area = [](uint16_t unpacked_size, uint16_t length_bias) {
        std::vector<uint8_t> area;
        put16(area, static_cast<uint32_t>(kPackedComment.size() + 2 + length_bias));
        put16(area, unpacked_size);
        auto scrambled = rar13_encrypt(kPackedComment, Rar13Key{0, 7, 77});
        area.insert(area.end(), scrambled.begin(), scrambled.end());
        return area;
    };
    // A stored comment has no unpacked size field: its length, 5, is followed directly by the
    // text.
    std::vector<uint8_t> stored_area;
    put16(stored_area, 5);
    for (char c : std::string("hello")) stored_area.push_back(static_cast<uint8_t>(c));
    struct Case {
        const char* what;
        // 0x02 marks a comment as present, and 0x10 added to it marks the comment as packed.
        uint8_t flags;
        std::vector<uint8_t> area;
        std::optional<std::string> comment;  // none: reading it fails
    };
    std::vector<Case> cases = {
        {"stored", 0x02, stored_area, "hello"},
        {"packed", 0x12, packed_area(16, 0), "RARcomment -----"},
        // A length past the header is cut at the header's end.
        {"packed, length too large", 0x12, packed_area(16, 40), "RARcomment -----"},
        // More text than the packed bytes hold: an error, not endless output.
        {"packed, text too long", 0x12, packed_area(4000, 0), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto archive = open_bytes(rar13_archive({{"A.TXT", "abc"}}, c.flags, false, c.area), {});
        ASSERT_TRUE(archive);
        EXPECT_TRUE(archive->flags().has_comment);
        ASSERT_EQ(archive->files().size(), 1u);
        // The file must still be found after the comment area, even in the case whose comment
        // length runs past the header.
        EXPECT_EQ(listed_name(archive->files()[0]), "A.TXT");
        auto comment = archive->comment({});
        if (!c.comment) {
            EXPECT_FALSE(comment);
            continue;
        }
        ASSERT_TRUE(comment) << comment.error().display();
        // Two separate checks: the outer one that reading succeeded, this one that a comment was
        // found.
        ASSERT_TRUE(*comment);
        EXPECT_EQ(std::string((*comment)->begin(), (*comment)->end()), *c.comment);
        // Extraction runs after the comment has been read, so it also shows that reading the
        // comment leaves the archive usable.
        auto data = extract_all(*archive, {});
        EXPECT_EQ(std::string(data["A.TXT"].begin(), data["A.TXT"].end()), "abc");
    }
}

// Error::Kind::Cancelled stands for success in both kind fields. When open_kind is a real failure,
// extract_kind is never looked at.
struct PasswordCase {
    const char* file;
    const char* password;
    Error::Kind open_kind;      // Cancelled: opens
    Error::Kind extract_kind;  // Cancelled: extracts
};

class Passwords : public ::testing::TestWithParam<PasswordCase> {};

// Tests the open first and stops there if it is meant to fail; otherwise selects every file,
// discards the output and checks the kind of error extract returns.
TEST_P(Passwords, FailWithTheirKind) {
    auto options = with_password(GetParam().password);
    auto archive = containers::rar::open_path(testkit::repo_fixture(GetParam().file).string(), options);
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

// The rows with PasswordRequired or WrongPassword in the third column must fail at the open; the
// others open and fail during extraction, with Crc for a wrong password and PasswordRequired for
// none. Test names come from the row index, so inserting a row renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Archives, Passwords,
    ::testing::Values(
        PasswordCase{"rarfile/rar3-comment-hpsw.rar", nullptr, Error::Kind::PasswordRequired, Error::Kind::Cancelled},
        PasswordCase{"rarfile/rar3-comment-hpsw.rar", "wrong", Error::Kind::WrongPassword, Error::Kind::Cancelled},
        PasswordCase{"rarfile/rar3-comment-psw.rar", nullptr, Error::Kind::Cancelled, Error::Kind::PasswordRequired},
        PasswordCase{"rarfile/rar202-comment-psw.rar", "wrong", Error::Kind::Cancelled, Error::Kind::Crc},
        PasswordCase{"rarfile/rar202-comment-psw.rar", nullptr, Error::Kind::Cancelled, Error::Kind::PasswordRequired},
        PasswordCase{"libarchive/rar4_encrypted.rar", "wrong", Error::Kind::Cancelled, Error::Kind::Crc},
        PasswordCase{"libarchive/rar4_solid_encrypted.rar", "wrong", Error::Kind::Cancelled, Error::Kind::Crc},
        PasswordCase{"libarchive/rar4_encrypted_filenames.rar", nullptr, Error::Kind::PasswordRequired, Error::Kind::Cancelled},
        PasswordCase{"libarchive/rar_encryption_data.rar", nullptr, Error::Kind::Cancelled, Error::Kind::PasswordRequired}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Damaged and hostile archives: an error or a clean end, never a crash, a hang or endless output.
TEST(Hostile, ArchivesFailCleanly) {
    // Either outcome is accepted from open and extract, so what is checked is that the calls
    // return, how much they write and how long they take.
    for (const char* file : {"rar_invalid1.rar", "rar_endarc_huge.rar", "rar_newsub_huge.rar", "rar_noeof.rar",
                             "rar_overflow.rar", "rar_ppmd_use_after_free.rar", "rar_ppmd_use_after_free2.rar",
                             "rar_symlink_huge.rar", "rar_unbound_staticdata.rar", "rar_newsub_rr_over_1m.rar",
                             "rar_seek_data_cursor0.rar"}) {
        auto start = std::chrono::steady_clock::now();
        containers::rar::Options options;
        // 64 MiB, set before the open so that the same limit applies to both opening and
        // extraction.
        options.memory_limit = 64u << 20;
        auto archive = containers::rar::open_path(testkit::repo_fixture(std::string("libarchive/") + file).string(), options);
        uint64_t written = 0;
        if (archive) {
            // One counter is shared by all files, so its count is the archive's total output,
            // compared with the sum of the declared sizes.
            auto counter = std::make_shared<codecs::io::CountingWriter>();
            (void)(*archive)->extract(options, [&](size_t, const containers::rar::FileRecord&) -> containers::rar::Result<containers::rar::Selection> {
                return containers::rar::Selection::extract(counter);
            });
            written = counter->count;
            uint64_t declared = 0;
            for (const auto& f : (*archive)->files()) declared += f.unpacked_size;
            EXPECT_LE(written, declared) << file;
        }
        // The ten seconds cover opening and extraction together, and are checked for archives that
        // fail to open too.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << file;
    }
}

}  // namespace
