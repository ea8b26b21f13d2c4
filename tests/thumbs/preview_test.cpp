// The preview loader: what a load of an item answers, and the window's one loader thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_archive.hpp"
#include "testkit.hpp"
#include "vitrine/preview/loader.hpp"

namespace {

using namespace vitrine::preview;
using vitrine::thumbs::DiskSource;

// Runs the loader directly on the test's thread, without a worker. An empty name means the file's
// own name; another one lets a test show the same bytes under a different extension.
PreviewResult load(const std::filesystem::path& path, std::string name = "", bool hex = false) {
    if (name.empty()) name = path.filename().string();
    return load_preview(PreviewRequest{DiskSource{path}, name, vitrine::thumbs::new_cancel(), 1, hex});
}

// A result of another kind gives a fixed text, so a comparison fails with something readable
// instead of throwing.
std::string message(const PreviewResult& result) {
    const auto* m = std::get_if<MessageResult>(&result);
    return m ? m->text : "(not a message)";
}

TEST(PreviewLoad, TextsHexAndMessages) {
    testkit::TempDir dir;
    testkit::write_file(dir / "crlf.txt", std::string("abc\r\ndef\n"));
    auto crlf = load(dir / "crlf.txt");
    ASSERT_TRUE(std::holds_alternative<TextResult>(crlf));
    // Both kinds of line end are taken off, and the final newline does not start a third, empty
    // line.
    EXPECT_EQ(std::get<TextResult>(crlf).lines, (std::vector<std::string>{"abc", "def"}));
    EXPECT_FALSE(std::get<TextResult>(crlf).truncated);

    // The read ends inside "é": the text stops before it, and says it is cut.
    std::string cut(TEXT_READ_LIMIT - 1, 'a');
    // The first byte of the two-byte "é" is the last one inside the limit and the second falls
    // just outside, so the read ends with half a character.
    cut += "\xc3\xa9 and more";
    testkit::write_file(dir / "cut.txt", cut);
    auto long_text = load(dir / "cut.txt");
    ASSERT_TRUE(std::holds_alternative<TextResult>(long_text));
    EXPECT_EQ(std::get<TextResult>(long_text).lines, std::vector<std::string>{std::string(TEXT_READ_LIMIT - 1, 'a')});
    EXPECT_TRUE(std::get<TextResult>(long_text).truncated);

    // A zero byte turns the preview to hex if it lies within the first ZERO_SCAN bytes: the one at
    // 50 does, the one at ZERO_SCAN + 1 comes too late and the file stays text.
    std::string early_zero(100, 'x'), late_zero(ZERO_SCAN + 10, 'x');
    early_zero[50] = '\0';
    late_zero[ZERO_SCAN + 1] = '\0';
    testkit::write_file(dir / "early.txt", early_zero);
    testkit::write_file(dir / "late.txt", late_zero);
    // There is no zero byte here, but 0xff never occurs in UTF-8, so the file is shown as hex for
    // that reason alone.
    testkit::write_file(dir / "bad.txt", std::string("ok \xff\xfe ok"));
    testkit::write_file(dir / "empty.txt", std::string());
    EXPECT_TRUE(std::holds_alternative<HexResult>(load(dir / "early.txt")));
    EXPECT_TRUE(std::holds_alternative<TextResult>(load(dir / "late.txt")));
    EXPECT_TRUE(std::holds_alternative<HexResult>(load(dir / "bad.txt")));
    EXPECT_EQ(message(load(dir / "empty.txt")), "This file is empty");
    // Being empty comes before the wish for hex, so the same message is given.
    EXPECT_EQ(message(load(dir / "empty.txt", "", true)), "This file is empty");

    auto forced = load(dir / "crlf.txt", "", true);
    ASSERT_TRUE(std::holds_alternative<HexResult>(forced));
    // Hex keeps the line ends that the text view drops: "abc\r\n" is 5 bytes and "def\n" is 4.
    EXPECT_EQ(std::get<HexResult>(forced).bytes.size(), 9u);
    EXPECT_EQ(std::get<HexResult>(forced).size, 9u);

    // The name decides the path: a text named as a picture cannot be decoded; .svg is text.
    EXPECT_EQ(message(load(dir / "crlf.txt", "PHOTO.JPG")), "Cannot decode image: unrecognised image format");
    EXPECT_EQ(message(load(dir / "crlf.txt", "scan.TIFF")), "Cannot decode image: unrecognised image format");
    EXPECT_TRUE(std::holds_alternative<TextResult>(load(dir / "crlf.txt", "drawing.svg")));
    auto missing = load(dir / "missing.txt");
    ASSERT_TRUE(std::holds_alternative<ErrorResult>(missing));
    EXPECT_NE(std::get<ErrorResult>(missing).text.find("No such file"), std::string::npos);
}

TEST(PreviewLoad, PicturesUpToFortyEightMebibytes) {
    if (!testkit::have_tool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    testkit::TempDir dir;
    testkit::run_ok("convert -size 2000x1000 xc:teal PNG24:" + testkit::sh_quote(dir / "small.png"));
    auto png = testkit::read_file(dir / "small.png");
    // The last size allowed and the first one refused. The picture is the same small one in both
    // files, so nothing but the file's length can make the difference.
    for (uint64_t size : {IMAGE_READ_LIMIT, IMAGE_READ_LIMIT + 1}) {
        auto path = dir / ("big" + std::to_string(size) + ".png");
        testkit::write_file(path, png);
        std::filesystem::resize_file(path, size);  // sparse: the picture, then a hole
        PreviewResult result = load(path);
        if (size == IMAGE_READ_LIMIT) {
            ASSERT_TRUE(std::holds_alternative<vitrine::thumbs::Picture>(result)) << message(result);
            // The 2000x1000 picture is fitted to IMAGE_SIDE, with its 2:1 shape kept; the zeros
            // after the end of the PNG do not disturb the decoder.
            EXPECT_EQ(std::get<vitrine::thumbs::Picture>(result).width, IMAGE_SIDE);
            EXPECT_EQ(std::get<vitrine::thumbs::Picture>(result).height, IMAGE_SIDE / 2);
        } else {
            EXPECT_EQ(message(result), "This image is too large to preview");
        }
    }
}

TEST(PreviewLoad, EncryptedEntriesWithoutThePasswordAskForIt) {
    fake::Counters counters;
    // One encrypted entry holding "hi". The backend fails in two ways, with a password required or
    // a wrong one, and the preview must answer both with the same request for a password.
    auto archive = fake::archive({{{'h', 'i'}, 2, true}}, counters);
    auto request = [&](std::optional<std::string> password) {
        return load_preview(
            PreviewRequest{fake::entry(archive, 0, 2, password), "a.txt", vitrine::thumbs::new_cancel(), 1, false});
    };
    EXPECT_TRUE(std::holds_alternative<PasswordRequiredResult>(request(std::nullopt)));
    EXPECT_TRUE(std::holds_alternative<PasswordRequiredResult>(request("wrong")));
    EXPECT_TRUE(std::holds_alternative<TextResult>(request("secret")));
}

TEST(PreviewNames, PictureExtensions) {
    // Letter case does not matter, and a name that is nothing but the extension counts as a
    // picture.
    for (const char* name :
         {"a.png", "A.JPG", "b.jpeg", "c.gif", "d.bmp", "e.tif", "f.TIFF", "g.ico", "h.webp", ".png"})
        EXPECT_TRUE(is_image_name(name)) << name;
    // Just the last extension is looked at, so a.png.txt is not a picture, and it must match
    // whole, so neither is a.pngx. "png" has no dot.
    for (const char* name : {"a.svg", "png", "a.", "a.png.txt", "", "a.pngx"})
        EXPECT_FALSE(is_image_name(name)) << name;
}

// Rows moved through quickly over a solid archive: each new request stops the running read, so one
// reader runs at a time and only the newest answers.
TEST(PreviewWorker, NewestRequestWinsAndReadsNeverOverlap) {
    // The counters, the hold flag and the archive are declared before the worker and so destroyed
    // after it; the hook refers to the first two by reference.
    fake::Counters counters;
    std::atomic<bool> hold{true};
    // Each read stays inside its "decode" until the archive operation is cancelled or let go.
    counters.after_read = [&](const arkiv::OpContext& ctx) {
        while (hold && !ctx.control->is_cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    auto archive = fake::archive({{{'t', 'e', 'x', 't'}, 4}}, counters);
    auto [reply, answers] = codecs::unbounded_channel<PreviewAnswer>();
    PreviewWorker worker = PreviewWorker::start(reply);
    ASSERT_TRUE(worker.running());
    for (uint64_t generation = 1; generation <= 20; ++generation) {
        worker.post(
            PreviewRequest{fake::entry(archive, 0, 4), "a.txt", vitrine::thumbs::new_cancel(), generation, false});
        // The pause gives the worker time to open a reader and get caught in the hook, so that the
        // next post usually meets a read in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Let go after the last post. Until then a held read could leave the hook only by being
    // cancelled, so the test gets this far with one reader at a time only if new requests stop old
    // ones.
    hold = false;
    std::optional<PreviewAnswer> answer;
    // Waits for up to 500 * 10 ms, about five seconds, but goes on as soon as an answer arrives.
    for (int i = 0; i < 500 && !answer; ++i) {
        if (auto got = answers.try_recv()) answer = std::move(*got);
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(answer);
    // The first answer to arrive must already be the newest one; an answer from a replaced request
    // would carry a lower generation.
    EXPECT_EQ(answer->first, 20u);
    ASSERT_TRUE(std::holds_alternative<TextResult>(answer->second));
    // Leaves time for a late answer from a replaced request to show up before the channel is
    // checked for being empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(answers.try_recv());
    // Exactly one: some reader was opened, and no two were ever open together.
    EXPECT_EQ(counters.most_reading, 1);
}

}  // namespace
