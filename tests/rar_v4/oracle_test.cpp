// RAR 1.5-4 archives from the shared fixtures, listed and extracted by the facility and compared
// with what bsdtar and unar extract from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "containers/rar/family.hpp"
#include "testkit.hpp"

namespace {

using containers::rar::Archive;
using containers::rar::FileRecord;
using containers::rar::Options;
using containers::rar::Selection;

std::string listed_name(const FileRecord& r) {
    std::string n(r.name.begin(), r.name.end());
    std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

Options with_password(const char* password) {
    Options o;
    if (password) o.password = codecs::secure_bytes(password);
    return o;
}

// Every file's decoded bytes by name, through one walk.
std::map<std::string, std::vector<uint8_t>> extract_all(Archive& archive, const Options& options,
                                                        std::string* error = nullptr) {
    std::map<std::string, std::vector<uint8_t>> out;
    std::map<std::string, std::shared_ptr<codecs::io::VectorWriter>> writers;
    auto r = archive.extract(options, [&](size_t, const FileRecord& rec) -> containers::rar::Result<Selection> {
        if (rec.directory) return Selection::skip();
        auto w = std::make_shared<codecs::io::VectorWriter>();
        writers[listed_name(rec)] = w;
        return Selection::extract(w);
    });
    if (!r && error) *error = r.error().display();
    for (auto& [name, w] : writers) out[name] = w->bytes;
    return out;
}

std::vector<uint8_t> oracle_bytes(const std::string& tool, const std::filesystem::path& archive, const std::string& name) {
    std::string cmd = tool == "bsdtar" ? "bsdtar -xOf " + testkit::sh_quote(archive.string()) + " " + testkit::sh_quote(name)
                                       : "unar -q -o - -p password " + testkit::sh_quote(archive.string()) + " " +
                                             testkit::sh_quote(name);
    auto res = testkit::run(cmd);
    return {res.out.begin(), res.out.end()};
}

struct OracleCase {
    const char* file;
    const char* password;
};

class LibarchiveFixtures : public ::testing::TestWithParam<OracleCase> {};

TEST_P(LibarchiveFixtures, ExtractsWhatBsdtarExtracts) {
    TESTKIT_REQUIRE_TOOL("bsdtar");
    auto path = testkit::shared_fixture(std::string("libarchive/") + GetParam().file);
    auto options = with_password(GetParam().password);
    auto archive = containers::rar::open_path(path.string(), options);
    ASSERT_TRUE(archive) << archive.error().display();
    ASSERT_FALSE((*archive)->files().empty());
    std::string error;
    auto got = extract_all(**archive, options, &error);
    EXPECT_EQ(error, "");
    for (const FileRecord& rec : (*archive)->files()) {
        if (rec.directory) continue;
        std::string name = listed_name(rec);
        auto want = oracle_bytes("bsdtar", path, name);
        EXPECT_EQ(want.size(), rec.unpacked_size) << name;
        auto& mine = got[name];
        size_t diff = std::mismatch(mine.begin(), mine.begin() + std::min(mine.size(), want.size()), want.begin()).first - mine.begin();
        EXPECT_TRUE(mine == want) << name << ": " << mine.size() << " bytes, bsdtar " << want.size() << ", first difference at " << diff;
    }
}

INSTANTIATE_TEST_SUITE_P(Rar4, LibarchiveFixtures,
                         ::testing::Values(OracleCase{"rar.rar", nullptr}, OracleCase{"rar_binary_data.rar", nullptr},
                                           OracleCase{"rar_compress_best.rar", nullptr},
                                           OracleCase{"rar_compress_normal.rar", nullptr},
                                           OracleCase{"rar_filter.rar", nullptr},
                                           OracleCase{"rar_multi_lzss_blocks.rar", nullptr},
                                           OracleCase{"rar_ppmd_lzss_conversion.rar", nullptr},
                                           OracleCase{"rar_seek_data_cursor0.rar", nullptr},
                                           OracleCase{"rar_subblock.rar", nullptr},
                                           OracleCase{"rar_unicode.rar", nullptr},
                                           OracleCase{"rar_windows.rar", nullptr},
                                           OracleCase{"rar3_lowdist_reset.rar", nullptr},
                                           OracleCase{"rar_sfx.exe", nullptr}),
                         [](const auto& info) {
                             std::string n = info.param.file;
                             std::replace_if(n.begin(), n.end(), [](char c) { return !isalnum(c); }, '_');
                             return n;
                         });

}  // namespace
