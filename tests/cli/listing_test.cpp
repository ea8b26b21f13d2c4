/*
 * Covers the text of an archive listing, the escaping of control characters, the log settings and
 * the choice of an open-file limit. The listing tests fill a stub backend by hand and compare what
 * format_listing makes of it. The logging and limit tests pass plain values to functions that work
 * out a result, so neither the process's environment nor its limits are changed.
 */
#include <gtest/gtest.h>

#include "codecs/control_chars.hpp"
#include "list.hpp"
#include "logging.hpp"
#include "osbridge/limits.hpp"

using namespace zarnik;

namespace {

// A backend that only lists.
class ListedBackend final : public arkiv::Backend {
public:
    // The tests fill these two fields directly. info() and entries() hand out views of them, so
    // the backend must outlive whatever reads it.
    arkiv::ArchiveInfo info_;
    std::vector<arkiv::Entry> entries_;
    const arkiv::ArchiveInfo& info() const override { return info_; }
    std::span<const arkiv::Entry> entries() const override { return entries_; }
    // Listing needs names and sizes only, so opening an entry fails, and the two operations below
    // return empty summaries just to complete the interface.
    arkiv::Result<arkiv::EntryStream> open_entry(uint32_t, const arkiv::OpContext&) override {
        return arkiv::fail(arkiv::entry_index_out_of_range());
    }
    arkiv::Result<arkiv::ExtractSummary> extract(const arkiv::ExtractRequest&, const arkiv::OpContext&) override {
        return arkiv::ExtractSummary{};
    }
    arkiv::Result<arkiv::TestSummary> test(const std::optional<std::vector<uint32_t>>&, const arkiv::OpContext&) override {
        return arkiv::TestSummary{};
    }
};

// A size of nullopt means that it isn't known, which is different from 0.
arkiv::Entry entry(std::string name, arkiv::EntryKind kind, std::optional<uint64_t> size, std::optional<uint64_t> packed) {
    arkiv::Entry e;
    e.name = std::move(name);
    e.kind = kind;
    e.size = size;
    e.packed_size = packed;
    return e;
}

}  // namespace

TEST(Listing, LayoutTakesFooterFromInfo) {
    ListedBackend b;
    b.info_.format = arkiv::Format::Zip;
    b.entries_ = {entry("docs", arkiv::EntryKind::Folder, std::nullopt, std::nullopt),
                  entry("docs/a.txt", arkiv::EntryKind::File, 1234, 567),
                  entry("docs/link", arkiv::EntryKind::Symlink, 6, 6)};
    // The footer comes from the archive information even where it disagrees with the rows.
    b.info_.files = 7;
    b.info_.folders = 1;
    // The rows add up to 1234 + 6 = 1240 bytes, so the 99 in the footer can't have been summed
    // from them.
    b.info_.unpacked_size = 99;
    // Sizes are right-aligned to end in columns 14 and 29, and the name follows after two spaces.
    // A missing size leaves its column blank, and a folder's name gets a slash at the end.
    EXPECT_EQ(format_listing("/w/x.zip", b, false),
              "/w/x.zip  (ZIP)\n"
              "          Size         Packed  Name\n"
              "                               docs/\n"
              "          1234            567  docs/a.txt\n"
              "             6              6  docs/link\n"
              "7 files, 1 folders, 99 bytes\n");
}

TEST(Listing, ControlCharactersEscapedOnlyForTerminals) {
    ListedBackend b;
    b.info_.format = arkiv::Format::Tar;
    // The name holds ESC, then U+009B, which is the two bytes C2 9B in UTF-8, and DEL.
    b.entries_ = {entry("evil\x1b[2J\xc2\x9bname\x7f", arkiv::EntryKind::File, 1, 1)};
    std::string raw = format_listing("t.tar", b, false);
    EXPECT_NE(raw.find("evil\x1b[2J\xc2\x9bname\x7f"), std::string::npos);
    std::string safe = format_listing("t.tar", b, true);
    EXPECT_NE(safe.find("evil\\x1b[2J\\u{9b}name\\x7f"), std::string::npos) << safe;
    // The two bytes of "é" are left alone, so escaping works on code points and not on bytes above
    // 7F.
    EXPECT_EQ(codecs::escape_control_chars("caf\xc3\xa9\ttab"), "caf\xc3\xa9\\x09tab");
}

TEST(Logging, FilterDirectives) {
    using spdlog::level::level_enum;
    auto f = parse_log_filter("");
    EXPECT_EQ(f.level_for("zarnik"), spdlog::level::err);
    f = parse_log_filter("warn");
    EXPECT_EQ(f.level_for("osbridge"), spdlog::level::warn);
    // The value is split at commas and the pieces are trimmed. A bare level sets the default and
    // empty pieces are skipped. Faulty ones are collected in rejected without stopping the others.
    f = parse_log_filter("info,,osbridge=debug, zarnik=off ,bad=level,=x");
    EXPECT_EQ(f.level_for("osbridge"), spdlog::level::debug);
    EXPECT_EQ(f.level_for("zarnik"), spdlog::level::off);
    // No piece names "other", so it gets the default level, info.
    EXPECT_EQ(f.level_for("other"), spdlog::level::info);
    EXPECT_EQ(f.rejected, (std::vector<std::string>{"bad=level", "=x"}));
}

TEST(Logging, EnvironmentValues) {
    struct Case {
        const char* zarnik_log;
        const char* no_color;
        spdlog::level::level_enum level;
        size_t rejected;
        bool colour;
    };
    // A null pointer means that the variable is unset. An empty no_color keeps the colours, any
    // valid non-empty text turns them off. "de\xed" and "bug" are separate literals because the
    // "b" would otherwise be read as a further hex digit.
    const Case cases[] = {
        {nullptr, nullptr, spdlog::level::err, 0, true},
        {"warn", "", spdlog::level::warn, 0, true},
        {"warn", "1", spdlog::level::warn, 0, false},
        {"warn,bad=level", nullptr, spdlog::level::warn, 1, true},
        // Not valid UTF-8: the whole value counts as empty, its valid pieces included.
        {"warn,\xff", "\xc3\x28", spdlog::level::err, 0, true},
        {"info,zarnik=de\xed" "bug", "\xf0\x9f\x8e\xa8", spdlog::level::err, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.zarnik_log ? c.zarnik_log : "(unset)");
        auto settings = log_settings_from(c.zarnik_log, c.no_color);
        EXPECT_EQ(settings.filter.level_for("zarnik"), c.level);
        EXPECT_EQ(settings.filter.rejected.size(), c.rejected);
        EXPECT_EQ(settings.colour, c.colour);
    }
}

TEST(OpenFileLimit, WantedSoftLimit) {
    // The arguments are the soft limit, the hard limit and whether the hard one is unlimited. The
    // soft limit is raised to 10240 or to a lower hard limit, here 4096. With the flag set the
    // hard value, 0, is ignored.
    EXPECT_EQ(osbridge::wanted_open_file_limit(256, 4096, false), 4096u);
    EXPECT_EQ(osbridge::wanted_open_file_limit(256, 0, true), 10240u);
    EXPECT_EQ(osbridge::wanted_open_file_limit(256, 1 << 20, false), 10240u);
    EXPECT_EQ(osbridge::wanted_open_file_limit(10240, 1 << 20, false), std::nullopt);
    // A soft limit of 10240 or more gives no value, so it is never lowered.
    EXPECT_EQ(osbridge::wanted_open_file_limit(20000, 1 << 20, false), std::nullopt);
}
