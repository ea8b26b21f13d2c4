// The RAR 5 writing facility: what it writes decodes bit-exactly with our reader, bsdtar, unar and
// the reference decoder (node-unrar-js), for stored and compressed, solid, encrypted and split
// archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "codecs/io.hpp"
#include "containers/rar/family.hpp"
#include "containers/rar/rar5_writer.hpp"
#include "testkit.hpp"

namespace rar = containers::rar;
namespace fs = std::filesystem;

namespace {

class MemorySink final : public rar::ArchiveSink {
public:
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    codecs::io::IoResult<void> rewrite(uint64_t offset, std::span<const uint8_t> data) override {
        std::copy(data.begin(), data.end(), bytes.begin() + ptrdiff_t(offset));
        return {};
    }
    std::vector<uint8_t> bytes;
};

struct Input {
    std::string name;
    std::vector<uint8_t> data;
};

rar::NewEntry file_entry(const std::string& name, std::shared_ptr<const std::vector<uint8_t>> data) {
    rar::NewEntry e;
    e.name = name;
    e.expected_size = data->size();
    e.attributes = 0100644;
    e.modified = 1700000000;
    e.open = [data]() -> codecs::io::IoResult<std::unique_ptr<codecs::io::Reader>> {
        return std::make_unique<codecs::io::MemoryReader>(std::span<const uint8_t>(*data));
    };
    return e;
}

std::vector<rar::NewEntry> entries_of(const std::vector<Input>& inputs, const char* password = nullptr) {
    std::vector<rar::NewEntry> out;
    for (const auto& in : inputs) {
        out.push_back(file_entry(in.name, std::make_shared<const std::vector<uint8_t>>(in.data)));
        if (password) out.back().password = codecs::secure_bytes(password);
    }
    return out;
}

rar::WriterEnvironment environment(const fs::path& spool) {
    rar::WriterEnvironment env;
    env.threads = 3;
    env.spool_folder = spool.string();
    env.parallel = [](uint32_t, size_t count, const std::function<void(size_t)>& task) {
        for (size_t i = 0; i < count; ++i) task(i);
    };
    return env;
}

// Every file's bytes by name, as our reader decodes them.
rar::Result<std::map<std::string, std::vector<uint8_t>>> decode(const fs::path& path, const char* password = nullptr) {
    rar::Options options;
    if (password) options.password = codecs::secure_bytes(password);
    auto archive = rar::open_path(path.string(), options);
    if (!archive) return rar::fail(archive.error());
    std::map<std::string, std::vector<uint8_t>> out;
    std::vector<std::shared_ptr<codecs::io::VectorWriter>> writers;
    auto walked = (*archive)->extract(options, [&](size_t, const rar::FileRecord& r) -> rar::Result<rar::Selection> {
        writers.push_back(std::make_shared<codecs::io::VectorWriter>());
        out[std::string(r.name.begin(), r.name.end())];
        return rar::Selection::extract(writers.back());
    });
    if (!walked) return rar::fail(walked.error());
    size_t i = 0;
    for (const auto& r : (*archive)->files()) out[std::string(r.name.begin(), r.name.end())] = writers[i++]->bytes;
    return out;
}

bool have_reference() {
    return testkit::have_tool("node") &&
           fs::exists(fs::path(ZARNIK_REPO_DIR) / "scripts/npm/node_modules/node-unrar-js/package.json");
}

testkit::RunResult reference_extract(const fs::path& archive, const fs::path& dest, const char* password) {
    return testkit::run("cd " + testkit::sh_quote(dest.string()) + " && node " +
                        testkit::sh_quote(std::string(ZARNIK_REPO_DIR) + "/tests/rar/unrar_reference.js") +
                        " extract " + testkit::sh_quote(archive.string()) + " . " +
                        (password ? testkit::sh_quote(password) : std::string("''")));
}

// Every oracle extracts exactly the inputs (bsdtar only without a password).
void expect_oracles_agree(const fs::path& archive, const std::vector<Input>& inputs, const char* password) {
    std::vector<std::string> tools;
    if (have_reference()) tools.push_back("node-unrar-js");
    if (testkit::have_tool("unar")) tools.push_back("unar");
    if (!password && testkit::have_tool("bsdtar")) tools.push_back("bsdtar");
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool);
        testkit::TempDir dest;
        testkit::RunResult r;
        if (tool == "node-unrar-js") r = reference_extract(archive, dest.path(), password);
        else if (tool == "unar")
            r = testkit::run("unar -q -D -o " + testkit::sh_quote(dest.path().string()) +
                             (password ? " -p " + testkit::sh_quote(password) : std::string()) + " " +
                             testkit::sh_quote(archive.string()));
        else r = testkit::run("bsdtar -xf " + testkit::sh_quote(archive.string()) + " -C " + testkit::sh_quote(dest.path().string()));
        ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
        for (const auto& in : inputs) EXPECT_TRUE(testkit::read_file(dest / in.name) == in.data) << in.name;
    }
}

std::vector<Input> varied_inputs() {
    std::vector<uint8_t> runs(100000, 'a');
    for (size_t i = 0; i < runs.size(); i += 7777) runs[i] = uint8_t(i);
    // A random block and its copy just inside a 128 KiB window, then one just outside it.
    auto block = testkit::random_bytes(60000, 7);
    std::vector<uint8_t> near = block;
    auto gap = testkit::random_bytes(131072 - 60000 - 16, 8);
    near.insert(near.end(), gap.begin(), gap.end());
    near.insert(near.end(), block.begin(), block.end());
    near.insert(near.end(), block.begin(), block.end());
    // Machine code: the start of this test program.
    std::vector<uint8_t> binary(100000);
    std::ifstream("/proc/self/exe", std::ios::binary).read(reinterpret_cast<char*>(binary.data()), std::streamsize(binary.size()));
    return {{"text.txt", testkit::text_bytes(80000, 1)},
            {"binary.bin", binary},
            {"random.bin", testkit::random_bytes(60000, 2)},
            {"empty", {}},
            {"one", {'x'}},
            {"two", {'x', 'y'}},
            {"runs.bin", runs},
            {"dir/near-window.bin", near}};
}

void expect_decodes(const fs::path& path, const std::vector<Input>& inputs, const char* password = nullptr) {
    auto decoded = decode(path, password);
    ASSERT_TRUE(decoded) << decoded.error().display();
    ASSERT_EQ(decoded->size(), inputs.size());
    for (const auto& in : inputs) EXPECT_TRUE((*decoded)[in.name] == in.data) << in.name;
}

fs::path write_archive(const testkit::TempDir& dir, const std::string& name, std::vector<rar::NewEntry> entries,
                       const rar::NewArchive& archive) {
    MemorySink sink;
    auto r = rar::write_rar5(sink, std::move(entries), archive, environment(dir.path()));
    EXPECT_TRUE(r) << r.error().display();
    testkit::write_file(dir / name, sink.bytes);
    return dir / name;
}

}  // namespace

void check_method(uint8_t method, bool solid) {
    testkit::TempDir dir;
    rar::NewArchive archive;
    archive.method = method;
    archive.solid = solid;
    archive.dictionary = 0x20000;
    auto inputs = varied_inputs();
    auto path = write_archive(dir, "x.rar", entries_of(inputs), archive);
    expect_decodes(path, inputs);
    expect_oracles_agree(path, inputs, nullptr);
}

TEST(RarWriter, StoredDecodesEverywhere) { check_method(0, false); }
TEST(RarWriter, FastestMethodDecodesBitExactly) { check_method(1, false); }
TEST(RarWriter, NormalMethodDecodesEverywhere) { check_method(3, false); }
TEST(RarWriter, SolidNormalMethodDecodesEverywhere) { check_method(3, true); }
TEST(RarWriter, SolidBestMethodDecodesEverywhere) { check_method(5, true); }

// Record ends: a decoder that peeks a whole table width before each code needs the bits after a
// record's last codes, wherever the coding happens to end within the final byte. Machine code cut at
// many lengths ends records in many different ways; each entry is a record of its own.
TEST(RarWriter, EveryRecordEndDecodesEverywhere) {
    std::vector<uint8_t> binary(60000);
    std::ifstream("/proc/self/exe", std::ios::binary).read(reinterpret_cast<char*>(binary.data()), std::streamsize(binary.size()));
    std::vector<Input> inputs;
    for (size_t n = 2000; n < binary.size(); n += 2311)
        inputs.push_back({"cut-" + std::to_string(n), std::vector<uint8_t>(binary.begin(), binary.begin() + long(n))});
    inputs.push_back({"one", {binary[0]}});
    testkit::TempDir dir;
    rar::NewArchive archive;
    archive.method = 3;
    archive.solid = false;
    auto path = write_archive(dir, "x.rar", entries_of(inputs), archive);
    expect_decodes(path, inputs);
    expect_oracles_agree(path, inputs, nullptr);
}

// A solid stream whose first records do not shrink: they must still be coded into the stream, since
// the records after them match into their bytes.
TEST(RarWriter, SolidRecordsThatDoNotShrinkStayInTheStream) {
    const std::string text = "hello hello hello world";
    const std::string text_twice = text + text + " and more";
    const auto random = testkit::random_bytes(5000, 9);
    std::vector<uint8_t> random_again = random;
    random_again.insert(random_again.end(), random.begin(), random.end());
    const std::vector<Input> inputs = {{"hello.txt", {text.begin(), text.end()}},
                                       {"hello-twice.txt", {text_twice.begin(), text_twice.end()}},
                                       {"random.bin", random},
                                       {"random-twice.bin", random_again}};
    for (uint8_t method : {1, 3, 5}) {
        SCOPED_TRACE(method);
        testkit::TempDir dir;
        rar::NewArchive archive;
        archive.method = method;
        archive.solid = true;
        auto path = write_archive(dir, "x.rar", entries_of(inputs), archive);
        expect_decodes(path, inputs);
        expect_oracles_agree(path, inputs, nullptr);
    }
}

// Long incompressible stretches are passed over mostly unsearched; the matcher has to pick up again
// where the data turns compressible, here a copy of the random block further back, and the bytes
// passed over must still be coded whole, across block ends.
TEST(RarWriter, FindsRepeatsAfterIncompressibleData) {
    const auto random = testkit::random_bytes(300000, 11);
    std::vector<uint8_t> data = random;
    const auto text = testkit::text_bytes(30000, 12);
    data.insert(data.end(), text.begin(), text.end());
    data.insert(data.end(), random.begin(), random.end());
    const std::vector<Input> inputs = {{"mixed.bin", data}};
    for (uint8_t method : {1, 3, 5}) {
        SCOPED_TRACE(method);
        testkit::TempDir dir;
        rar::NewArchive archive;
        archive.method = method;
        archive.dictionary = 1 << 20;
        auto path = write_archive(dir, "x.rar", entries_of(inputs), archive);
        expect_decodes(path, inputs);
        expect_oracles_agree(path, inputs, nullptr);
        EXPECT_LT(fs::file_size(path), random.size() + text.size());
    }
}

// Passwords: the data (and with encrypted headers the names) are unreadable without the password, and
// a wrong one is refused by every reader.
TEST(RarWriter, EncryptsWithAPasswordCheck) {
    for (bool hidden_names : {false, true}) {
        SCOPED_TRACE(hidden_names ? "encrypted headers" : "encrypted data");
        testkit::TempDir dir;
        rar::NewArchive archive;
        archive.method = 3;
        archive.encrypted_headers = hidden_names;
        archive.comment = "a comment";
        std::vector<Input> inputs = {{"a.txt", testkit::text_bytes(50000, 3)}, {"b.bin", testkit::random_bytes(777, 4)}};
        auto path = write_archive(dir, "x.rar", entries_of(inputs, "s3cret"), archive);
        expect_decodes(path, inputs, "s3cret");
        expect_oracles_agree(path, inputs, "s3cret");

        auto wrong = decode(path, "wrong");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().kind(), rar::Error::Kind::WrongPassword);
        if (have_reference()) {
            testkit::TempDir dest;
            EXPECT_NE(reference_extract(path, dest.path(), "wrong").exit_code, 0);
        }
        if (testkit::have_tool("unar")) {
            testkit::TempDir dest;
            auto r = testkit::run("unar -q -D -p wrong -o " + testkit::sh_quote(dest.path().string()) + " " +
                                  testkit::sh_quote(path.string()));
            EXPECT_NE(r.exit_code, 0);
        }
        auto raw = testkit::read_file(path);
        const std::string bytes(raw.begin(), raw.end());
        EXPECT_EQ(bytes.find("a.txt") == std::string::npos, hidden_names);
        EXPECT_EQ(bytes.find("a comment") == std::string::npos, hidden_names);
    }
}
