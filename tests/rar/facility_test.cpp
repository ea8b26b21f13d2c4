// The RAR 5 facility against bsdtar on real-world archives: every entry decodes to what bsdtar
// writes, and damaged or hostile archives fail cleanly.
#include <gtest/gtest.h>

#include <filesystem>

#include "containers/rar/family.hpp"
#include "testkit.hpp"

namespace rar = containers::rar;
using testkit::repo_fixture;

namespace {

// Every file entry's bytes in archive order, as bsdtar -xO prints them.
rar::Result<std::vector<uint8_t>> decode_all(const std::string& path, const rar::Options& options = {}) {
    auto archive = rar::open_path(path, options);
    if (!archive) return rar::fail(archive.error());
    auto out = std::make_shared<codecs::io::VectorWriter>();
    auto walked = (*archive)->extract(options, [&](size_t, const rar::FileRecord&) -> rar::Result<rar::Selection> {
        return rar::Selection::extract(out);
    });
    if (!walked) return rar::fail(walked.error());
    return out->bytes;
}

std::vector<uint8_t> bsdtar_out(const std::string& path) {
    auto r = testkit::run("bsdtar -xOf " + testkit::sh_quote(path));
    return std::vector<uint8_t>(r.out.begin(), r.out.end());
}

}  // namespace

TEST(RarFacility, DecodesLikeBsdtar) {
    TESTKIT_REQUIRE_TOOL("bsdtar");
    for (const char* name : {"rar5_arm.rar", "rar5_blake2.rar", "rar5_compressed.rar", "rar5_multiple_files.rar",
                             "rar5_multiple_files_solid.rar", "rar5_solid.rar", "rar5_stored.rar",
                             "rar5_stored_manyfiles.rar", "rar5_win32.rar", "rar5_owner.rar", "rar5_symlink.rar",
                             "rar5_hardlink.rar", "rar5_fileattr.rar", "rar5_extra_field_version.rar",
                             "rar5_sfx.exe",
                             "rar5_invalid_hash_valid_htime_exfld.rar", "rar5_unsupported_exfld.rar"}) {
        SCOPED_TRACE(name);
        std::string path = repo_fixture(std::string("libarchive/") + name).string();
        auto ours = decode_all(path);
        ASSERT_TRUE(ours) << ours.error().display();
        auto ref = bsdtar_out(path);
        EXPECT_EQ(ours->size(), ref.size());
        EXPECT_TRUE(*ours == ref);
    }
}

// bsdtar misreads these (a ZIP inside is taken for the archive; padding after headers is refused):
// they decode with their checksums intact.
TEST(RarFacility, DecodesWhereBsdtarCannot) {
    for (auto [name, size] : {std::pair{"rar5_zip_in_rar.rar", 0}, {"rar5_main_block_extra_bytes.rar", 29},
                              {"rar5_skip_block_extra_bytes.rar", 29}}) {
        SCOPED_TRACE(name);
        auto ours = decode_all(repo_fixture(std::string("libarchive/") + name).string());
        ASSERT_TRUE(ours) << ours.error().display();
        if (size) {
            EXPECT_EQ(ours->size(), size_t(size));
        }
    }
}

// An encryption record on an entry means a password is needed, whatever the data looks like.
TEST(RarFacility, EncryptedWithoutPasswordAsksForOne) {
    for (const char* name : {"rar5_only_crypt_exfld.rar", "rar5_encrypted.rar", "rar5_solid_encrypted.rar"}) {
        SCOPED_TRACE(name);
        auto ours = decode_all(repo_fixture(std::string("libarchive/") + name).string());
        ASSERT_FALSE(ours);
        EXPECT_EQ(ours.error().kind(), rar::Error::Kind::PasswordRequired);
    }
    for (const char* name : {"rar5_encrypted_filenames.rar", "rar5_solid_encrypted_filenames.rar"}) {
        SCOPED_TRACE(name);
        auto opened = rar::open_path(repo_fixture(std::string("libarchive/") + name).string(), {});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), rar::Error::Kind::PasswordRequired);
    }
}

// Damaged and hostile archives: an error, never a crash, a hang or endless output.
TEST(RarFacility, HostileArchivesFail) {
    for (const char* name :
         {"rar5_arm_filter_on_window_boundary.rar", "rar5_bad_tables.rar", "rar5_block_size_is_too_small.rar",
          "rar5_bytes_remaining_underflow.rar", "rar5_data_ready_pointer_leak.rar",
          "rar5_decode_number_out_of_bounds_read.rar", "rar5_different_solid_window_size.rar",
          "rar5_different_window_size.rar", "rar5_different_winsize_on_merge.rar", "rar5_distance_overflow.rar",
          "rar5_invalid_dict_reference.rar", "rar5_leftshift1.rar", "rar5_leftshift2.rar", "rar5_loop_bug.rar",
          "rar5_nonempty_dir_stream.rar", "rar5_owner_name_toolong.rar",
          "rar5_readtables_overflow.rar", "rar5_truncated_huff.rar",
          "rar5_unpacked_size_exceeds_declared.rar", "rar5_window_buf_and_size_desync.rar",
          "rar5_bad_window_sz_in_mltarc_file.rar", "rar5_dirdata.rar"}) {
        SCOPED_TRACE(name);
        auto ours = decode_all(repo_fixture(std::string("libarchive/") + name).string());
        EXPECT_FALSE(ours) << "decoded " << ours->size() << " bytes";
    }
}
