// The quick view's pages, read from files made at test time (sparse where the content does not
// matter), and the rules that install them: page bar, mode, wrap, encodings, stale loads.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>

#include "testkit.hpp"
#include "vitrine/media/probe_worker.hpp"
#include "vitrine/preview/hex_row.hpp"
#include "vitrine/quickview/quick_view.hpp"

namespace {

using namespace vitrine::quickview;
using Bytes = std::vector<uint8_t>;

// Loads run when the test says, on the test's thread.
struct HeldLoads {
    std::deque<LoadInput> waiting;
    // The callback holds `this`, so the HeldLoads, and the Opened around it, must stay in place
    // while the loaders are in use.
    Loaders loaders() {
        return Loaders{[this](LoadInput input) { waiting.push_back(std::move(input)); }};
    }
    // Each input leaves the queue before it runs. The worker finishes before the call returns, but
    // its page reaches the view only through receive_pages.
    void run_all() {
        while (!waiting.empty()) {
            LoadInput input = std::move(waiting.front());
            waiting.pop_front();
            vitrine::media::probe_worker(std::move(input));
        }
    }
};

// Stands in for the texture upload and returns 0, the value the view also has when it holds no
// picture.
uint64_t no_texture(const std::string&, const vitrine::thumbs::Picture&) { return 0; }

// A file of `size` bytes, holes but for the given bytes at the given offset.
std::filesystem::path sparse_file(const testkit::TempDir& dir, const char* name, uint64_t size, uint64_t at = 0,
                                  const Bytes& bytes = {}) {
    auto path = dir / name;
    // truncate sets the length without writing data, so files larger than a page cost almost no
    // disk space and their holes read as zeros.
    testkit::run_ok("truncate -s " + std::to_string(size) + " " + testkit::sh_quote(path.string()));
    if (!bytes.empty()) {
        // The file is opened without O_TRUNC and written in place. Its length stays `size` as long
        // as `at` plus the bytes does not pass it.
        int fd = ::open(path.c_str(), O_WRONLY);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), ssize_t(bytes.size()));
        ::close(fd);
    }
    return path;
}

// Bundles what one quick view needs. open_file must come first, since view() dereferences the
// slot; it merely queues a load, and the page appears after load().
struct Opened {
    HeldLoads loads;
    std::optional<QuickView> slot;
    uint64_t counter = 0;
    QuickView& view() { return *slot; }
    void open_file(const std::filesystem::path& path, std::string name = {}) {
        if (name.empty()) name = path.filename().string();
        // file_size throws for a missing path, so the test of a missing file calls open itself and
        // passes no size.
        open(slot, counter, name, std::filesystem::file_size(path), DiskSource{path}, loads.loaders());
    }
    void load() {
        // The worker has to run first, because receive_pages takes what has already been sent.
        loads.run_all();
        receive_pages(*slot, no_texture);
    }
    void go_to(uint64_t start) {
        // Queues the page that begins at `start` in the view already open, then completes it, so
        // mode and other choices carry over.
        start_load(*slot, start, loads.loaders());
        load();
    }
};

TEST(QuickViewPages, PageBoundariesOfSparseFiles) {
    testkit::TempDir dir;
    {
        Opened q;
        // A file of exactly one page has nothing after it, so `more` is false and the bar stays
        // hidden. One byte more, below, turns both around.
        q.open_file(sparse_file(dir, "exact.bin", PAGE_BYTES));
        q.load();
        EXPECT_EQ(q.view().page->size(), PAGE_BYTES);
        EXPECT_FALSE(q.view().more);
        EXPECT_FALSE(page_bar(q.view()).shown);
    }
    Opened q;
    q.open_file(sparse_file(dir, "one_more.bin", PAGE_BYTES + 1));
    q.load();
    EXPECT_TRUE(q.view().more);
    PageBar bar = page_bar(q.view());
    EXPECT_TRUE(bar.shown);
    EXPECT_TRUE(bar.next);
    EXPECT_FALSE(bar.previous);
    EXPECT_EQ(bar.next_start, PAGE_BYTES);

    // The second page is read from 4 bytes before it; Next is off while it loads, Previous is not.
    EXPECT_EQ(read_window(PAGE_BYTES).offset, 33554428u);
    start_load(q.view(), bar.next_start, q.loads.loaders());
    bar = page_bar(q.view());
    EXPECT_FALSE(bar.next);
    EXPECT_TRUE(bar.previous);
    // The page number follows the requested start at once, before the page has arrived.
    EXPECT_EQ(bar.page_number, 2u);
    q.load();
    EXPECT_EQ(q.view().page->size(), 1u);
    // The four bytes read ahead of the page are kept apart from it, so the page itself is the one
    // byte left in the file.
    EXPECT_EQ(q.view().preceding.size(), 4u);
    EXPECT_FALSE(q.view().more);
    // The range gives the start and the offset just past the end, so a page of one byte spans two
    // consecutive numbers.
    EXPECT_EQ(metadata_rows(q.view())[3].second, "33554432\u201333554433");
}

TEST(QuickViewPages, Utf8CharacterAtThePageStartShowsOnPageTwo) {
    testkit::TempDir dir;
    // "€" (E2 82 AC) begins two bytes before page 2.
    auto path = sparse_file(dir, "euro.txt", PAGE_BYTES + 10, PAGE_BYTES - 2, Bytes{'x', 0xE2, 0x82, 0xAC, 'y'});
    // In the file, 'x' is the last byte but one of page 1 and E2 the last; 82, AC and 'y' open
    // page 2.
    Opened q;
    q.open_file(path);
    q.load();
    const TextCache& first = text_of(q.view());
    // The lone E2 at the end must not show as a replacement character: page 1 stops at the 'x'.
    // This is checked before go_to replaces the page.
    EXPECT_TRUE(first.text->ends_with("x")) << first.text->substr(first.text->size() - 4);
    q.go_to(PAGE_BYTES);
    // Page 2 finds E2 among its preceding bytes and shows the whole character, so it is neither
    // lost nor shown twice.
    const TextCache& second = text_of(q.view());
    EXPECT_TRUE(
        second.text->starts_with("\xE2\x82\xAC"
                                 "y"));
}

TEST(QuickViewPages, FirstPageRules) {
    testkit::TempDir dir;
    Bytes utf16;
    // UTF-16 without a byte-order mark: every second byte is zero, and the page must still be
    // taken for text, not for binary data like "prog".
    for (char c : std::string("hello\tworld\nline two\n")) utf16.insert(utf16.end(), {uint8_t(c), 0});
    Bytes binary{0x7F, 'E', 'L', 'F', 0, 0, 1, 2, 0xFF, 0};
    testkit::write_file(dir / "le.txt", utf16);
    testkit::write_file(dir / "prog", binary);
    testkit::write_file(dir / "tone.wav", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    // 3 MiB of text opens with wrapping off and 1 MiB with it on, so the limit lies between the
    // two.
    testkit::write_file(dir / "big.txt", std::string(3 << 20, 'a'));
    testkit::write_file(dir / "small.txt", std::string(1 << 20, 'a'));
    testkit::write_file(dir / "bom.txt", Bytes{0xFF, 0xFE, 'o', 0, 'k', 0});
    struct Case {
        const char* file;
        Mode mode;
        bool wrap;
    } cases[] = {{"le.txt", Mode::Text, true},   {"prog", Mode::Hex, true},       {"tone.wav", Mode::Metadata, true},
                 {"big.txt", Mode::Text, false}, {"small.txt", Mode::Text, true}, {"bom.txt", Mode::Text, true}};
    for (const Case& c : cases) {
        // A new view for each file, so that no mode or wrap setting carries over from the one
        // before.
        Opened q;
        q.open_file(dir / c.file);
        q.load();
        EXPECT_EQ(q.view().mode, c.mode) << c.file;
        EXPECT_EQ(q.view().wrap, c.wrap) << c.file;
    }

    Opened le;
    le.open_file(dir / "le.txt");
    le.load();
    const TextCache& text = text_of(le.view());
    // The tab becomes four spaces and does not move to a column that is a multiple of eight, which
    // would take three after "hello". The final newline adds no empty third line.
    EXPECT_EQ(*text.lines, (std::vector<std::string>{"hello    world", "line two"}));
    EXPECT_EQ(text.encoding, "UTF-16LE");

    // A byte-order mark wins over a chosen code page, and the label names what was used.
    Opened bom;
    bom.open_file(dir / "bom.txt");
    bom.load();
    bom.view().encoding = EncodingChoice::Western1252;
    EXPECT_EQ(text_of(bom.view()).encoding, "UTF-16LE");
    // The mark itself is not part of the text.
    EXPECT_EQ(*text_of(bom.view()).text, "ok");
}

TEST(QuickViewPages, PicturesOnlyWhenTheItemFitsAPage) {
    TESTKIT_REQUIRE_TOOL("convert");
    testkit::TempDir dir;
    testkit::run_ok("convert -size 40x30 xc:red " + testkit::sh_quote((dir / "red.png").string()));
    Bytes png = testkit::read_file(dir / "red.png");
    Opened q;
    q.open_file(dir / "red.png");
    // The steps of load() are taken apart here because load() passes no_texture, and this test
    // needs an upload callback of its own.
    q.loads.run_all();
    std::string texture;
    receive_pages(q.view(), [&](const std::string& name, const vitrine::thumbs::Picture& picture) {
        texture = name;
        EXPECT_EQ(picture.width, 40u);
        // Any handle other than 0 would do; the view must store the one the callback returns.
        return uint64_t{7};
    });
    EXPECT_EQ(q.view().mode, Mode::Image);
    EXPECT_EQ(texture, "qv-1");
    EXPECT_EQ(q.view().texture, 7u);

    // A .png of 40 MiB has more pages: no picture, and its bytes choose Hex.
    Opened big;
    // 40 MiB is more than the page of 32 MiB. The file starts with a complete picture, so it is
    // the size that rules the picture out and not damaged data.
    big.open_file(sparse_file(dir, "big.png", 40u << 20, 0, png));
    big.load();
    EXPECT_TRUE(big.view().more);
    EXPECT_EQ(big.view().texture, 0u);
    EXPECT_EQ(big.view().mode, Mode::Hex);
}

TEST(QuickViewPages, WaveRowsOnlyOnTheFirstPage) {
    testkit::TempDir dir;
    // A PCM header with 1 channel, 8000 Hz, 16000 bytes a second and 16 bits. The data size is
    // 0x04000000 = 67108864 bytes, more than the file holds, which does not keep the Duration row
    // away.
    Bytes header{'R', 'I', 'F',  'F',  0, 0, 0,    0,    'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16,  0,   0, 0, 1, 0,
                 1,   0,   0x40, 0x1F, 0, 0, 0x80, 0x3E, 0,   0,   2,   0,   16,  0,   'd', 'a', 't', 'a', 0, 0, 0, 4};
    Opened q;
    q.open_file(sparse_file(dir, "long.wav", PAGE_BYTES + 100, 0, header));
    q.load();
    EXPECT_EQ(q.view().mode, Mode::Metadata);
    // Four rows describe any item, and the probe adds five: codec, channels, sample rate, bits per
    // sample and duration.
    EXPECT_EQ(metadata_rows(q.view()).size(), 4u + 5u);
    q.go_to(PAGE_BYTES);
    EXPECT_EQ(metadata_rows(q.view()).size(), 4u);
    // The type follows from the name, so it stays on a page whose bytes hold no header.
    EXPECT_EQ(metadata_rows(q.view())[1], (std::pair<std::string, std::string>{"Type", "WAVE audio"}));
    // Going back has to bring the probe's rows back as well.
    q.go_to(0);
    EXPECT_EQ(metadata_rows(q.view()).size(), 9u);
}

TEST(QuickViewPages, ALaterOpenHidesTheEarlierLoad) {
    testkit::TempDir dir;
    testkit::write_file(dir / "first.txt", std::string("first"));
    testkit::write_file(dir / "second.txt", std::string("second"));
    Opened q;
    q.open_file(dir / "first.txt");
    // The first load is taken out of the queue and kept, to be run after the second file has been
    // opened, as a slow thread would run it.
    LoadInput stale = std::move(q.loads.waiting.front());
    q.loads.waiting.clear();
    q.open_file(dir / "second.txt");
    // Opening another file in the same slot sets the earlier load's cancel flag.
    EXPECT_TRUE(stale.cancel->is_set());
    vitrine::media::probe_worker(std::move(stale));  // cancelled: sends nothing
    q.load();
    EXPECT_EQ(*text_of(q.view()).text, "second");
    // The counter outlives the replaced view, so the second open gets a number of its own.
    EXPECT_EQ(q.view().generation, 2u);

    // A missing file is a failure with the system's text, not a crash.
    Opened gone;
    gone.slot.reset();
    // No size is given, and the open itself succeeds; the failure shows in the status once the
    // load has run.
    open(gone.slot, gone.counter, "gone", std::nullopt, DiskSource{dir / "gone"}, gone.loads.loaders());
    gone.load();
    ASSERT_TRUE(std::holds_alternative<Failed>(gone.view().status));
}

TEST(HexRow, TwentyBytePage) {
    // The letters 'A' to 'T', with a zero at index 3 that has to appear as a dot in the text
    // column.
    Bytes page(20);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t('A' + i);
    page[3] = 0x00;
    EXPECT_EQ(vitrine::preview::hex_row(page, 0, 0),
              "00000000  41 42 43 00 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP");
    // 8 digits and 2 spaces, 8 bytes of 3 columns, a space, 8 more bytes, a space and 16
    // characters: 10 + 24 + 1 + 24 + 1 + 16 = 76.
    EXPECT_EQ(vitrine::preview::hex_row(page, 0, 0).size(), 76u);
    // Row 1 of the second page starts at 0x02000000 + 0x10. Four bytes are left, and each missing
    // one is filled with three spaces, so the text column stays in line.
    EXPECT_EQ(vitrine::preview::hex_row(page, 1, PAGE_BYTES),
              "02000010  51 52 53 54 " + std::string(4 * 3, ' ') + " " + std::string(8 * 3, ' ') + " QRST");
    // Eight digits are a minimum width. An offset of 2^36 takes ten and must not be cut.
    EXPECT_EQ(vitrine::preview::hex_row(page, 0, uint64_t{1} << 36).substr(0, 11), "1000000000 ");
}

TEST(QuickViewZoom, Steps) {
    // A step from 0 counts from 1, giving 1.25 one way and 1 / 1.25 = 0.8 the other. The ends are
    // held: 15 * 1.25 = 18.75 becomes 16, and 0.05 / 1.25 = 0.04 stays at 0.05.
    EXPECT_FLOAT_EQ(zoom_in(0), 1.25f);
    EXPECT_FLOAT_EQ(zoom_out(0), 0.8f);
    EXPECT_FLOAT_EQ(zoom_in(15), 16);
    EXPECT_FLOAT_EQ(zoom_out(0.05f), 0.05f);
}

}  // namespace
