// The RAR 5 writing facility: what it writes decodes bit-exactly with our reader, bsdtar, unar and
// the reference decoder (node-unrar-js), for stored and compressed, solid, encrypted and split
// archives, and the quick-open data that readers take the headers from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "codecs/bytes.hpp"
#include "codecs/checksum.hpp"
#include "codecs/io.hpp"
#include "containers/rar/family.hpp"
#include "containers/rar/rar5_bytes.hpp"
#include "containers/rar/rar5_writer.hpp"
#include "rar5_walk.hpp"
#include "testkit.hpp"
#include "unrar_reference.hpp"

namespace rar = containers::rar;
namespace fs = std::filesystem;
using rar5_walk::HeaderAt;
using rar5_walk::walk_headers;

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


// Every oracle extracts exactly the inputs (bsdtar only without a password).
void expect_oracles_agree(const fs::path& archive, const std::vector<Input>& inputs, const char* password) {
    std::vector<std::string> tools;
    if (unrar_reference::available()) tools.push_back("node-unrar-js");
    if (testkit::have_tool("unar")) tools.push_back("unar");
    if (!password && testkit::have_tool("bsdtar")) tools.push_back("bsdtar");
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool);
        testkit::TempDir dest;
        testkit::RunResult r;
        if (tool == "node-unrar-js") r = unrar_reference::extract(archive, dest.path(), password ? password : "");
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
TEST(RarWriter, SolidDefaultMethodDecodesEverywhere) { check_method(4, true); }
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
        if (unrar_reference::available()) {
            testkit::TempDir dest;
            EXPECT_NE(unrar_reference::extract(path, dest.path(), "wrong").exit_code, 0);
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

namespace {

// A record of the quick-open data: the header copy and how far before the quick-open header the
// original starts.
struct CachedCopy {
    size_t record_offset = 0;  // in the data area
    size_t copy_offset = 0;
    uint64_t distance = 0;
    std::span<const uint8_t> bytes;
};

std::vector<CachedCopy> quick_open_copies(std::span<const uint8_t> data) {
    std::vector<CachedCopy> out;
    codecs::ByteCursor c(data);
    while (!c.at_end()) {
        CachedCopy r;
        r.record_offset = c.position();
        const uint32_t crc = *c.le32();
        const size_t size_at = c.position();
        const uint64_t size = *rar::read_vint(c);
        const size_t end = c.position() + size_t(size);
        EXPECT_EQ(crc, codecs::crc32_update(0, data.subspan(size_at, end - size_at)));
        EXPECT_EQ(*rar::read_vint(c), 0u);  // flags
        r.distance = *rar::read_vint(c);
        const uint64_t copy_size = *rar::read_vint(c);
        r.copy_offset = c.position();
        r.bytes = *c.bytes(copy_size);
        EXPECT_EQ(c.position(), end);
        out.push_back(r);
    }
    return out;
}

// The reference reader's listing: one name per entry.
std::vector<std::string> reference_names(const fs::path& archive) {
    auto r = testkit::run("node " + testkit::sh_quote(std::string(ZARNIK_REPO_DIR) + "/tests/rar/unrar_reference.js") +
                          " list " + testkit::sh_quote(archive.string()));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find('\t')));
    return names;
}

// Checks the quick-open layout of a finished single archive and gives the quick-open header.
HeaderAt expect_quick_open_layout(std::span<const uint8_t> bytes) {
    auto headers = walk_headers(bytes);
    EXPECT_GE(headers.size(), 3u);
    if (headers.size() < 3) return {};
    const HeaderAt& main = headers.front();
    const HeaderAt& qo = headers[headers.size() - 2];
    EXPECT_EQ(headers.back().type, 5u);
    EXPECT_EQ(qo.type, 3u);
    EXPECT_EQ(qo.name, "QO");
    EXPECT_EQ(main.quick_open_offset, qo.offset - main.offset);
    // Every header between the main one and the quick-open one has its exact copy, in order.
    auto copies = quick_open_copies(bytes.subspan(qo.data_offset, size_t(qo.data_size)));
    EXPECT_EQ(copies.size(), headers.size() - 3);
    for (size_t i = 0; i < copies.size() && i + 1 < headers.size(); ++i) {
        const HeaderAt& h = headers[i + 1];
        EXPECT_EQ(copies[i].distance, qo.offset - h.offset) << h.name;
        EXPECT_TRUE(std::ranges::equal(copies[i].bytes, bytes.subspan(h.offset, h.size))) << h.name;
    }
    return qo;
}

rar::NewEntry folder_entry(const std::string& name) {
    rar::NewEntry e;
    e.name = name;
    e.folder = true;
    e.attributes = 040755;
    e.modified = 1700000000;
    return e;
}

rar::NewEntry symlink_entry(const std::string& name, const std::string& target) {
    rar::NewEntry e;
    e.name = name;
    e.attributes = 0120777;
    e.modified = 1700000000;
    e.redirection = rar::Redirection{rar::REDIRECT_UNIX_SYMLINK, {target.begin(), target.end()}, false};
    return e;
}

}  // namespace

namespace {

// Turns the first letter of `name` in the quick-open copy of header `index` into 'z' and makes the
// copy's CRC-32 and its record's right again.
void change_copy(std::vector<uint8_t>& bytes, const HeaderAt& qo, size_t index, const std::string& name) {
    auto copies = quick_open_copies(std::span(bytes).subspan(qo.data_offset, size_t(qo.data_size)));
    ASSERT_LT(index, copies.size());
    const size_t copy_at = qo.data_offset + copies[index].copy_offset;
    const size_t record_at = qo.data_offset + copies[index].record_offset;
    const size_t record_end = copy_at + copies[index].bytes.size();
    auto found = std::search(bytes.begin() + ptrdiff_t(copy_at), bytes.begin() + ptrdiff_t(record_end), name.begin(),
                             name.end());
    ASSERT_NE(found, bytes.begin() + ptrdiff_t(record_end));
    *found = 'z';
    codecs::set_le32(&bytes[copy_at],
                     codecs::crc32_update(0, std::span(bytes).subspan(copy_at + 4, record_end - copy_at - 4)));
    codecs::set_le32(&bytes[record_at],
                     codecs::crc32_update(0, std::span(bytes).subspan(record_at + 4, record_end - record_at - 4)));
}

}  // namespace

// The reference reader takes entry headers from the quick-open copies when they are there: with a
// copy changed (its checksums made right again) it lists the copy's name, and the data still
// extracts, so the copies, their distances and the locator are where that reader looks for them.
// The copies here run past the reader's first 64 KiB read, and the last one is changed too; the
// other readers step over this much quick-open data.
TEST(RarWriterQuickOpen, ReferenceReaderListsTheCopies) {
    testkit::TempDir dir;
    rar::NewArchive archive;
    archive.quick_open = true;
    archive.method = 0;
    std::vector<Input> inputs;
    for (size_t i = 0; i < 300; ++i)
        inputs.push_back({"a" + std::string(200, 'n') + "-" + std::to_string(i), testkit::text_bytes(10 + i, i)});
    auto path = write_archive(dir, "x.rar", entries_of(inputs), archive);
    auto bytes = testkit::read_file(path);
    const HeaderAt qo = expect_quick_open_layout(bytes);
    ASSERT_GT(qo.data_size, 65536u);
    expect_decodes(path, inputs);
    expect_oracles_agree(path, inputs, nullptr);
    if (!unrar_reference::available()) GTEST_SKIP() << "node-unrar-js missing";

    std::vector<std::string> names;
    for (const auto& in : inputs) names.push_back(in.name);
    EXPECT_EQ(reference_names(path), names);
    change_copy(bytes, qo, 0, names.front());
    change_copy(bytes, qo, names.size() - 1, names.back());
    testkit::write_file(dir / "changed.rar", bytes);
    names.front()[0] = names.back()[0] = 'z';
    EXPECT_EQ(reference_names(dir / "changed.rar"), names);
    testkit::TempDir dest;
    auto r = unrar_reference::extract(dir / "changed.rar", dest.path(), "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(testkit::read_file(dest / names.front()) == inputs.front().data);
    EXPECT_TRUE(testkit::read_file(dest / names.back()) == inputs.back().data);
}

namespace {

// Archives with quick-open data list the same entries through every reader (the reference reader
// through the copies) and extract equal.
struct QuickOpenCase {
    uint8_t method = 3;
    bool solid = false;
    bool comment = false;
    bool folder_and_link = false;
};

void check_quick_open(const QuickOpenCase& c) {
    testkit::TempDir dir;
    rar::NewArchive archive;
    archive.quick_open = true;
    archive.method = c.method;
    archive.solid = c.solid;
    if (c.comment) archive.comment = "about this archive";
    const std::vector<Input> inputs = varied_inputs();
    auto entries = entries_of(inputs);
    if (c.folder_and_link) {
        entries.push_back(folder_entry("empty-dir"));
        entries.push_back(symlink_entry("link", "text.txt"));
    }
    std::set<std::string> names;
    for (const auto& e : entries) names.insert(e.name);
    auto path = write_archive(dir, "x.rar", std::move(entries), archive);

    auto bytes = testkit::read_file(path);
    expect_quick_open_layout(bytes);

    auto ours = decode(path);
    ASSERT_TRUE(ours) << ours.error().display();
    std::set<std::string> our_names;
    for (const auto& [name, data] : *ours) our_names.insert(name);
    EXPECT_EQ(our_names, names);
    for (const auto& in : inputs) EXPECT_TRUE((*ours)[in.name] == in.data) << in.name;
    if (unrar_reference::available()) {
        auto listed = reference_names(path);
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), names);
    }
    if (testkit::have_tool("bsdtar")) {
        auto r = testkit::run("bsdtar -tf " + testkit::sh_quote(path.string()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::set<std::string> listed;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.ends_with('/')) line.pop_back();
            listed.insert(line);
        }
        EXPECT_EQ(listed, names);
    }
    expect_oracles_agree(path, inputs, nullptr);
    if (c.folder_and_link && testkit::have_tool("unar")) {
        testkit::TempDir dest;
        auto r = testkit::run("unar -q -D -o " + testkit::sh_quote(dest.path().string()) + " " +
                              testkit::sh_quote(path.string()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(fs::read_symlink(dest / "link"), "text.txt");
        EXPECT_TRUE(fs::is_directory(dest / "empty-dir"));
    }
}

}  // namespace

TEST(RarWriterQuickOpen, FilesFoldersAndLinksListEqualEverywhere) { check_quick_open({.folder_and_link = true}); }
TEST(RarWriterQuickOpen, SolidArchiveListsEqualEverywhere) { check_quick_open({.solid = true}); }
TEST(RarWriterQuickOpen, CommentedArchiveListsEqualEverywhere) { check_quick_open({.method = 1, .comment = true}); }

// Readers take quick-open copies as the headers themselves, so none are written where the headers
// cannot be copied plainly: with encrypted headers and in volumes the archive is exactly what it
// would be without the option.
TEST(RarWriterQuickOpen, NoneWithEncryptedHeadersOrVolumes) {
    const std::vector<Input> inputs = {{"a.txt", testkit::text_bytes(40000, 5)},
                                       {"b.bin", testkit::random_bytes(30000, 6)}};
    testkit::TempDir dir;
    auto archive_bytes = [&](bool quick_open, bool hidden_names) {
        rar::NewArchive archive;
        archive.quick_open = quick_open;
        archive.encrypted_headers = hidden_names;
        MemorySink sink;
        auto r =
            rar::write_rar5(sink, entries_of(inputs, hidden_names ? "pw" : nullptr), archive, environment(dir.path()));
        EXPECT_TRUE(r) << r.error().display();
        return sink.bytes;
    };
    EXPECT_EQ(archive_bytes(true, true).size(), archive_bytes(false, true).size());

    std::vector<std::vector<uint8_t>> volumes;
    std::vector<std::unique_ptr<codecs::io::VectorWriter>> sinks;
    rar::NewArchive archive;
    archive.quick_open = true;
    auto r = rar::write_rar5_volumes(
        30000,
        [&](size_t) -> rar::Result<codecs::io::Writer*> {
            sinks.push_back(std::make_unique<codecs::io::VectorWriter>());
            return sinks.back().get();
        },
        entries_of(inputs), archive, environment(dir.path()));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_GT(sinks.size(), 1u);
    for (const auto& v : sinks) {
        for (const HeaderAt& h : walk_headers(v->bytes)) {
            EXPECT_FALSE(h.quick_open_offset);
            EXPECT_NE(h.name, "QO");
        }
    }
}

// A sink that cannot go back leaves the locator's offset at 0, which readers ignore.
TEST(RarWriterQuickOpen, LocatorStaysEmptyWhereTheSinkCannotGoBack) {
    class ForwardSink final : public rar::ArchiveSink {
    public:
        codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
            bytes.insert(bytes.end(), data.begin(), data.end());
            return {};
        }
        codecs::io::IoResult<void> rewrite(uint64_t, std::span<const uint8_t>) override {
            return std::unexpected(codecs::io::IoError::from_errno(ESPIPE));
        }
        std::vector<uint8_t> bytes;
    };
    testkit::TempDir dir;
    rar::NewArchive archive;
    archive.quick_open = true;
    const std::vector<Input> inputs = {{"a.txt", testkit::text_bytes(3000, 1)}};
    ForwardSink sink;
    auto r = rar::write_rar5(sink, entries_of(inputs), archive, environment(dir.path()));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(walk_headers(sink.bytes).front().quick_open_offset, 0u);
    testkit::write_file(dir / "x.rar", sink.bytes);
    expect_decodes(dir / "x.rar", inputs);
    expect_oracles_agree(dir / "x.rar", inputs, nullptr);
}

// Folders and links between the records of a solid stream: one common decoder starts the next record
// in a fresh window at the header of any entry without data, whatever its flags say, so those headers
// must not sit between records.
TEST(RarWriter, SolidStreamKeepsFoldersAndLinksOutOfItsRecords) {
    const std::vector<Input> inputs = {{"a/one.txt", testkit::text_bytes(40000, 3)},
                                       {"b/two.txt", testkit::text_bytes(40000, 3)},
                                       {"b/three.txt", testkit::text_bytes(30000, 4)}};
    for (uint8_t method : {3, 5}) {
        SCOPED_TRACE(method);
        std::vector<rar::NewEntry> entries;
        entries.push_back(folder_entry("a"));
        entries.push_back(file_entry(inputs[0].name, std::make_shared<const std::vector<uint8_t>>(inputs[0].data)));
        entries.push_back(folder_entry("b"));
        entries.push_back(symlink_entry("b/link", "two.txt"));
        entries.push_back(file_entry(inputs[1].name, std::make_shared<const std::vector<uint8_t>>(inputs[1].data)));
        entries.push_back(file_entry(inputs[2].name, std::make_shared<const std::vector<uint8_t>>(inputs[2].data)));
        testkit::TempDir dir;
        rar::NewArchive archive;
        archive.method = method;
        archive.solid = true;
        auto path = write_archive(dir, "x.rar", std::move(entries), archive);
        expect_oracles_agree(path, inputs, nullptr);
        testkit::TempDir dest;
        auto r = testkit::run("unar -q -D -o " + testkit::sh_quote(dest.path().string()) + " " +
                              testkit::sh_quote(path.string()));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(fs::is_directory(dest / "b"));
        EXPECT_EQ(fs::read_symlink(dest / "b/link"), "two.txt");
    }
}
