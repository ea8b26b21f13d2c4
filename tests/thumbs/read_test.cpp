// The region reader over disk files and archive entries, and the thumbnail worker's limits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "arkiv/error.hpp"
#include "fake_archive.hpp"
#include "testkit.hpp"
#include "vitrine/thumbs/thumbs.hpp"

namespace {

using namespace vitrine::thumbs;

using testkit::bytes_of;

TEST(ReadRegion, DiskFilesReadTheirRangeAndRefuseWhatIsNotAFile) {
    testkit::TempDir dir;
    testkit::write_file(dir / "f", std::string("0123456789"));
    CancelFlag cancel;
    // A range is clipped to the file and never refused: 0+100 gives all ten bytes, and 3+4 gives
    // offsets 3 to 6. A start at the end (10) or past it (50) succeeds with no bytes, as does a
    // limit of 0.
    struct Case {
        uint64_t start, limit;
        std::string_view expected;
    } cases[] = {{0, 100, "0123456789"}, {3, 4, "3456"}, {10, 5, ""}, {50, 5, ""}, {0, 0, ""}};
    for (const Case& c : cases) {
        auto got = read_region(DiskSource{dir / "f"}, c.start, c.limit, cancel);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, bytes_of(c.expected)) << c.start << "+" << c.limit;
    }

    // A FIFO with no writer would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // The clock starts before the call, so a refusal that came only after a long wait would fail
    // as well. The path exists and can be opened, so the message has to come from a look at what
    // kind of file it is.
    auto started = std::chrono::steady_clock::now();
    auto fifo = read_region(DiskSource{dir / "fifo"}, 0, 100, cancel);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().display(), "not a regular file");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // A folder and a missing path must both come back as errors, not as empty reads, which the
    // cases above count as success.
    EXPECT_FALSE(read_region(DiskSource{dir.path()}, 0, 100, cancel));
    EXPECT_FALSE(read_region(DiskSource{dir / "missing"}, 0, 100, cancel));

    // This comes last because each read in the test shares the flag and it stays set. The first
    // case read the same file and range, so the flag alone can explain the failure here.
    cancel.set();
    auto stopped = read_region(DiskSource{dir / "f"}, 0, 100, cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), codecs::io::IoKind::Interrupted);
    EXPECT_EQ(stopped.error().display(), "cancelled");
}

TEST(ReadRegion, EntriesSkipToTheStartAndStopBetweenChunks) {
    fake::Counters counters;
    // Each entry is given as contents and size. The second is three chunks long, so a cancel after
    // the first chunk still leaves two to be read.
    auto archive = fake::archive({{bytes_of("abcdefgh"), 8}, {{}, 3 * READ_CHUNK}}, counters);
    CancelFlag cancel;
    // From "abcdefgh", a start of 2 skips a and b, and a limit of 3 takes c, d and e. A start of
    // 20 lies past the eight bytes and gives an empty success, the same answer as for a disk file.
    auto middle = read_region(fake::entry(archive, 0), 2, 3, cancel);
    ASSERT_TRUE(middle);
    EXPECT_EQ(*middle, bytes_of("cde"));
    auto past = read_region(fake::entry(archive, 0), 20, 3, cancel);
    ASSERT_TRUE(past);
    EXPECT_TRUE(past->empty());

    // The flag set while the first chunk is read ends the read before the second.
    counters.bytes_read = 0;
    // The hook holds the flag by reference and sets it from inside the read. The byte count was
    // put back to zero because the reads above had added to it; it must now equal exactly one
    // chunk.
    counters.after_read = [&](const arkiv::OpContext&) { cancel.set(); };
    auto stopped = read_region(fake::entry(archive, 1), 0, 3 * READ_CHUNK, cancel);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().display(), "cancelled");
    EXPECT_EQ(counters.bytes_read, READ_CHUNK);
    // Setting the flag cancels the archive operation too, so a decoder inside one chunk stops.
    EXPECT_TRUE(cancel.control()->is_cancelled());
}

TEST(ReadRegion, EncryptedEntriesTakeTheSourcePasswordOnce) {
    fake::Counters counters;
    auto archive = fake::archive({{bytes_of("plain"), 5, true}}, counters);
    CancelFlag cancel;
    // Reduces a result to the tag of the archive error inside the reader's own error type. Success
    // and an error that carries no archive error both give nullopt, so either one fails the
    // comparisons below.
    auto carried = [](const auto& result) {
        const arkiv::Error* error = result ? nullptr : arkiv::Error::carried_by(result.error());
        return error ? std::optional(error->tag()) : std::nullopt;
    };
    EXPECT_EQ(carried(read_region(fake::entry(archive, 0), 0, 10, cancel)), arkiv::Error::Tag::PasswordRequired);
    // The password travels with the source, after the entry's size of 5. A wrong one ends the read
    // with its own tag, distinct from the one for no password at all.
    EXPECT_EQ(carried(read_region(fake::entry(archive, 0, 5, "wrong"), 0, 10, cancel)),
              arkiv::Error::Tag::WrongPassword);
    auto read = read_region(fake::entry(archive, 0, 5, "secret"), 0, 10, cancel);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, bytes_of("plain"));
}

// Runs ImageMagick, so callers check for the tool first and skip without it. The bytes are read
// while the temporary folder is still there, and the width of 3 is what the decoded picture is
// checked against.
std::vector<uint8_t> tiny_png() {
    testkit::TempDir dir;
    testkit::run_ok("convert -size 3x2 xc:red PNG24:" + testkit::sh_quote(dir / "t.png"));
    return testkit::read_file(dir / "t.png");
}

TEST(Thumbnail, ItemsAboveSixteenMebibytesFailUnread) {
    if (!testkit::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    auto png = tiny_png();
    fake::Counters counters;
    // Both entries begin with the same valid image and differ by one byte in size, so the limit
    // alone decides which one gets a picture.
    auto archive = fake::archive({{png, THUMB_READ_LIMIT}, {png, THUMB_READ_LIMIT + 1}}, counters);

    // A size equal to the limit is still accepted. The whole entry is read, not just the few bytes
    // the image needs, and what follows the image does not stop it from decoding.
    auto exact = make_thumbnail(fake::entry(archive, 0, THUMB_READ_LIMIT));
    ASSERT_TRUE(std::holds_alternative<Picture>(exact));
    EXPECT_EQ(std::get<Picture>(exact).width, 3u);
    EXPECT_EQ(counters.bytes_read, THUMB_READ_LIMIT);

    // The call above opened an entry, so the count starts again. A stated size over the limit must
    // be refused before the entry is opened at all.
    counters.opens = 0;
    EXPECT_TRUE(std::holds_alternative<ThumbFailed>(make_thumbnail(fake::entry(archive, 1, THUMB_READ_LIMIT + 1))));
    EXPECT_EQ(counters.opens, 0);
    // Of unknown size, it is read one byte past the limit and refused.
    EXPECT_TRUE(std::holds_alternative<ThumbFailed>(make_thumbnail(fake::entry(archive, 1))));
    EXPECT_EQ(counters.opens, 1);

    // Sparse disk files: the size from the file's status decides.
    testkit::TempDir dir;
    // Growing the file keeps the image at its front and fills the rest with zeros, so both files
    // would decode if size did not matter.
    for (uint64_t size : {THUMB_READ_LIMIT, THUMB_READ_LIMIT + 1}) {
        auto path = dir / ("sparse" + std::to_string(size) + ".png");
        testkit::write_file(path, png);
        std::filesystem::resize_file(path, size);
        ThumbResult result = make_thumbnail(DiskSource{path});
        EXPECT_EQ(std::holds_alternative<Picture>(result), size == THUMB_READ_LIMIT) << size;
    }
    EXPECT_TRUE(std::holds_alternative<ThumbFailed>(make_thumbnail(DiskSource{dir / "missing.png"})));
}

TEST(Thumbnail, TheWorkerAnswersOldGenerationsStaleAndEndsWithItsChannel) {
    if (!testkit::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    testkit::TempDir dir;
    testkit::write_file(dir / "t.png", tiny_png());
    auto [requests, request_end] = codecs::unbounded_channel<ThumbRequest>();
    auto [result_end, results] = codecs::unbounded_channel<KeyedThumb>();
    // The current generation is 2 and stays there: the request marked 1 is out of date from the
    // start, however the threads are scheduled.
    auto generation = std::make_shared<std::atomic<uint64_t>>(2);
    std::thread worker(thumbnail_worker, std::move(request_end), std::move(result_end), generation);
    requests.send({DiskSource{dir / "t.png"}, "old", 1});
    requests.send({DiskSource{dir / "t.png"}, "new", 2});
    requests.send({DiskSource{dir / "nothing.png"}, "gone", 2});
    // Without this the channel would stay open and the join below would wait for ever.
    requests = {};  // the window goes: the worker ends once it has answered
    worker.join();
    std::vector<std::pair<std::string, size_t>> answers;
    while (auto answer = results.try_recv()) answers.emplace_back(answer->first, answer->second.index());
    // The worker has been joined, so the answers are all in the channel and arrive in request
    // order. The second number is the result's alternative: 2 for the old generation although its
    // file is readable, 0 for the picture, 1 for the missing file.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, size_t>>{{"old", 2}, {"new", 0}, {"gone", 1}}));
}

TEST(ThumbCache, KeepsTheMostRecentlyUsedTextures) {
    // Room for two textures. Each put returns the keys pushed out to make room, so an empty list
    // means nothing was lost.
    ThumbCache cache(2);
    EXPECT_TRUE(cache.put("a", {1, 4, 4}).empty());
    EXPECT_TRUE(cache.put("b", {2, 4, 4}).empty());
    ASSERT_TRUE(cache.find("a"));                                    // a is now newer than b
    EXPECT_EQ(cache.put("failed", {}), std::vector<std::string>{});  // failures take no texture
    EXPECT_EQ(cache.put("c", {3, 4, 4}), std::vector<std::string>{"b"});
    EXPECT_FALSE(cache.contains("b"));
    EXPECT_EQ(cache.put("a", {4, 4, 4}), std::vector<std::string>{});  // replacing keeps one slot
    // The two are a and c. The failed key is still held at this point but is not counted.
    EXPECT_EQ(cache.textures(), 2u);
    EXPECT_EQ(cache.find("a")->texture, 4u);
    cache.drop_failures();
    EXPECT_FALSE(cache.contains("failed"));
    EXPECT_TRUE(cache.contains("c"));
}

}  // namespace
