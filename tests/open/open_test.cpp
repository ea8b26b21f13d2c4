#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>

#include "arkiv/archive.hpp"
#include "testkit.hpp"

using namespace arkiv;
namespace fs = std::filesystem;
using testkit::sh_quote;

namespace {

std::string describe(const Result<Detection>& d) {
    if (!d) return d.error().debug();
    std::string s(debug_name(d->format));
    if (d->inner) s += fmt::format(" {}", debug_name(*d->inner));
    s += d->by_content ? " content" : " name";
    if (d->volumes) s += fmt::format(" volumes={}", d->volumes->members.size());
    return s;
}

// The reader open chose: the archive's format, or the format of the Unsupported error a reader that
// has not landed yet gives; anything else is shown as the error.
std::string chosen(const Result<Archive>& a) {
    if (a) return fmt::format("{}{}", debug_name(a->format), a->by_content ? " content" : " name");
    if (a.error().tag() == Error::Tag::Unsupported) return std::string(debug_name(a.error().format()));
    // A legacy kind whose reader has not landed names the reader it waits for.
    if (a.error().tag() == Error::Tag::NotImplemented) return a.error().text();
    return a.error().debug();
}

class Folder {
public:
    Folder() {
        testkit::write_file(dir / "a.txt", std::string("hello\n"));
        testkit::write_file(dir / "big.txt", testkit::text_bytes(20000, 4));
    }
    void sh(const std::string& command) {
        auto r = testkit::run("cd " + sh_quote(dir.path().string()) + " && " + command);
        ASSERT_EQ(r.exit_code, 0) << command << "\n" << r.err;
    }
    fs::path operator/(const std::string& leaf) const { return dir / leaf; }
    testkit::TempDir dir;
};

}  // namespace

TEST(VolumeDetect, ContentThenName) {
    TESTKIT_REQUIRE_TOOL("zip");
    TESTKIT_REQUIRE_TOOL("gzip");
    Folder f;
    f.sh("zip -q a.zip a.txt && cp a.zip x.dat && cp a.zip x.gz");
    f.sh("tar cf - a.txt | gzip -c > t.tgz && cp t.tgz t.tar.gz && cp t.tgz t.gz");
    f.sh("printf 'not compressed' > junk.gz && printf 'short' > s.lzma && printf 'words' > words");
    // A DMG trailer at the end of a numbered set's first piece is not the archive's end.
    testkit::write_file(f / "k.001", std::string(100, 'j') + std::string("koly\0\0\0\x04\0\0\x02\0", 12) +
                                         std::string(500, '\0'));
    testkit::write_file(f / "k.002", std::string(10, 'j'));
    f.sh("split -b 3000 -a 3 --numeric-suffixes=1 big.txt p. && zip -q -0 z.zip big.txt && "
         "split -b 3000 -a 3 --numeric-suffixes=1 z.zip z.zip.");

    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"x.dat", "Zip content"},
        {"x.gz", "Zip content"},
        {"t.tgz", "Gzip Tar content"},
        {"t.tar.gz", "Gzip Tar content"},
        {"t.gz", "Gzip content"},
        {"junk.gz", "Gzip name"},
        {"s.lzma", "Lzma name"},
        {"k.002", "Split name volumes=2"},
        {"z.zip.003", "Zip content volumes=7"},
        {"p.001", "Split name volumes=7"},
        {"words", "UnknownFormat"},
        {"missing", "Io"},
    };
    for (const auto& c : cases) {
        auto d = volume::detect(f / c.file);
        std::string got = describe(d);
        if (!d && d.error().tag() == Error::Tag::Io) got = "Io";
        EXPECT_EQ(got, c.expected) << c.file;
    }
}

TEST(Open, ReaderChoice) {
    TESTKIT_REQUIRE_TOOL("zip");
    TESTKIT_REQUIRE_TOOL("7zz");
    TESTKIT_REQUIRE_TOOL("xorriso");
    Folder f;
    f.sh("zip -q a.zip a.txt && cp a.zip x.dat");
    f.sh("7zz a -bd -bso0 s.7z big.txt && head -c 4097 /bin/ls > setup.exe && cat s.7z >> setup.exe");
    f.sh("tar cf t.tar a.txt big.txt && split -b 200 -a 3 --numeric-suffixes=1 t.tar t.");
    f.sh("split -b 4000 -a 3 --numeric-suffixes=1 a.zip zp. && head -c 2000 /dev/urandom > junk");
    f.sh("mkdir tree && cp a.txt tree/ && xorriso -as mkisofs -quiet -o image tree 2>/dev/null");
    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"x.dat", "Zip"},      // the signature, whatever the name
        {"setup.exe", "SevenZip"},  // an executable's name leads to the embedded scan
        {"t.001", "Tar"},      // the first piece shows no signature: the joined content decides
        {"zp.001", "Zip"},
        {"image", "Iso"},     // a legacy reader kind
        {"junk", "UnknownFormat"},
    };
    for (const auto& c : cases) {
        auto a = open(f / c.file, OpContext::create());
        std::string got = chosen(a);
        // A reader that has landed reports the format from the content.
        if (a) EXPECT_EQ(got, std::string(c.expected) + " content") << c.file;
        else EXPECT_EQ(got, c.expected) << c.file;
        if (a && std::string(c.file) == "t.001") {
            ASSERT_TRUE(a->volumes);
            size_t pieces = 0;
            for (const auto& e : fs::directory_iterator(f.dir.path()))
                pieces += e.path().stem() == "t" && e.path().extension() != ".tar";
            EXPECT_EQ(a->volumes->members.size(), pieces);
        }
    }
}

TEST(Open, ErrorsThatEndTheSearch) {
    Folder f;
    auto missing = open(f / "none.zip", OpContext::create());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().tag(), Error::Tag::Io);

    testkit::write_file(f / "junk", testkit::random_bytes(3000, 9));
    auto ctx = OpContext::create();
    ctx.control->cancel();
    auto cancelled = open(f / "junk", ctx);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().display(), "operation cancelled");
}
