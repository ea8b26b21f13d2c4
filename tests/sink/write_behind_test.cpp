// Writing behind the decoder must not change what an extraction does: every run here is made twice,
// once writing each file directly and once through the writer threads, and both must leave the same
// tree, summary, prompts and error.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <sstream>

#include "harness.hpp"
#include "scripted_prompter.hpp"
#include "testkit.hpp"

using namespace arkiv;
using namespace arkiv::backend::common;
using namespace sinktest;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::optional<std::string> error;  // the run's, when it stopped
    size_t files = 0, folders = 0, skipped = 0;
    uint64_t bytes = 0;
    std::vector<std::pair<std::string, std::string>> failures;
    std::map<std::string, std::string> tree;
    std::vector<std::string> questions;

    bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
    *os << "error " << o.error.value_or("-") << ", files " << o.files << ", folders " << o.folders << ", skipped "
        << o.skipped << ", bytes " << o.bytes << ", failures";
    for (const auto& [name, text] : o.failures) *os << " [" << name << ": " << text << "]";
    *os << ", tree";
    for (const auto& [name, what] : o.tree) *os << " {" << name << " " << what << "}";
}

struct Scenario {
    std::vector<FakeEntry> entries;
    std::function<void(ExtractRequest&)> adjust = [](ExtractRequest&) {};
    std::function<void(const fs::path&)> prepare = [](const fs::path&) {};
    std::vector<OverwriteChoice> answers;
    // Cancels the run once this entry's data was written.
    std::optional<size_t> cancel_after;
};

// The fake reader of harness.cpp's drive, with a cancel from the reader's side and write-behind on
// request.
Outcome run(const Scenario& s, bool behind) {
    testkit::TempDir tmp;
    s.prepare(tmp.path());
    auto req = request_into(tmp.path());
    s.adjust(req);
    auto ctx = OpContext::create();
    auto prompter = std::make_shared<testkit::ScriptedPrompter>(s.answers);
    ctx.prompter = prompter;
    auto extraction = Extraction::create(req, ctx, 0);
    if (behind) extraction.write_behind(8);
    const auto entries = numbered(s.entries);
    const auto walk = [&]() -> Result<void> {
        for (size_t i = 0; i < entries.size(); ++i) {
            const FakeEntry& f = entries[i];
            auto out = extraction.begin_entry(f.entry);
            if (!out) return fail(out.error());
            std::optional<std::string> failure = f.failure;
            if (!out->is_discard()) {
                // In uneven steps, as decoders write.
                std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(f.data.data()), f.data.size());
                for (size_t step = 1000; !data.empty() && !failure; step = step * 7 % 300'001 + 1) {
                    const size_t n = std::min(step, data.size());
                    if (auto w = out->write(data.first(n)); !w) failure = w.error().display();
                    data = data.subspan(n);
                }
            }
            if (s.cancel_after == i) ctx.control->cancel();
            if (auto c = extraction.complete_entry(f.entry, std::move(*out), failure); !c) return c;
        }
        return extraction.wait_writes();
    };
    Outcome o;
    if (auto r = walk(); !r) o.error = r.error().display();
    auto summary = extraction.finish();
    o.files = summary.files;
    o.folders = summary.folders;
    o.skipped = summary.skipped;
    o.bytes = summary.bytes;
    for (auto& f : summary.failures) o.failures.emplace_back(f.entry, f.message);
    // Times the run did not set are when the test ran: only restored ones are compared.
    for (auto [name, what] : snapshot(tmp.path())) {
        std::istringstream fields(what);
        std::string mode, size, time, rest;
        fields >> mode >> size >> time;
        std::getline(fields, rest);
        if (std::stoll(time) > 1'700'000'000) time = "now";
        o.tree[name] = mode + ' ' + size + ' ' + time + rest;
    }
    o.questions = prompter->overwrite_names();
    return o;
}

// Both ways; the outcome is returned for checks of its own, so that equality is not of two empty
// results.
Outcome same_both_ways(const Scenario& s) {
    Outcome direct = run(s, false);
    Outcome behind = run(s, true);
    EXPECT_EQ(direct, behind);
    return behind;
}

std::string bytes_of(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 131 % 251);
    return s;
}

FakeEntry dated(FakeEntry f, int64_t seconds, std::optional<uint32_t> mode = std::nullopt) {
    f.entry.modified = Timestamp{seconds, 7};
    f.entry.unix_mode = mode;
    return f;
}

FakeEntry failing(FakeEntry f, std::string text) {
    f.failure = std::move(text);
    return f;
}

// Many small files, a few large ones (several pieces each), links, a file stored twice, a decoding
// failure, and times and permissions to restore.
std::vector<FakeEntry> mixed_tree() {
    std::vector<FakeEntry> entries{dated(folder("d/"), 1'000'000'000), folder("d/e/")};
    for (int i = 0; i < 300; ++i)
        entries.push_back(dated(file("d/small" + std::to_string(i), bytes_of(size_t(i * 37 % 5000), char(i))),
                                1'100'000'000 + i, 0100600 + (i % 3) * 040));
    entries.push_back(dated(file("d/e/big", bytes_of(9'500'000, 'b')), 1'200'000'000, 0100755));
    entries.push_back(file("d/unknown-size", bytes_of(5'000'000, 'u'), std::optional<uint64_t>()));
    entries.back().entry.size.reset();
    entries.push_back(soft_link("d/link", std::string("small1")));
    entries.push_back(hard_link("d/hard", std::string("d/e/big")));
    entries.push_back(failing(file("d/broken", bytes_of(70'000, 'x')), "data error"));
    entries.push_back(file("d/small5", "stored again"));
    entries.push_back(dated(file("d/E/BIG2", bytes_of(6'000'000, 'c')), 1'300'000'000));
    return entries;
}

}  // namespace

TEST(WriteBehind, GivesTheTreeAndSummaryOfDirectWrites) {
    for (bool keep_broken : {false, true}) {
        SCOPED_TRACE(keep_broken);
        Scenario s{mixed_tree()};
        s.adjust = [&](ExtractRequest& r) {
            r.restore_times = r.restore_attributes = true;
            r.keep_broken = keep_broken;
        };
        Outcome o = same_both_ways(s);
        EXPECT_FALSE(o.error);
        EXPECT_EQ(o.failures.size(), 1u);
        EXPECT_EQ(o.tree.contains("d/broken"), keep_broken);
        EXPECT_EQ(o.tree.count("d/e/big"), 1u);
    }
}

TEST(WriteBehind, WriteErrorsAreTheFilesOwnInArchiveOrder) {
    // Files over the size limit of the process fail with EFBIG; the others are written.
    struct sigaction ignore{}, saved{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &saved), 0);
    struct rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const struct rlimit small{1 << 20, old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Scenario s;
    for (int i = 0; i < 40; ++i) {
        const bool large = i % 9 == 4;
        s.entries.push_back(file("f" + std::to_string(i), bytes_of(large ? 3'000'000 : 1000, char(i))));
        if (i == 20) s.entries.push_back(failing(file("decoded-badly", "x"), "data error"));
    }
    Outcome o = same_both_ways(s);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &saved, nullptr);
    EXPECT_FALSE(o.error);
    ASSERT_EQ(o.failures.size(), 5u);
    EXPECT_EQ(o.failures[0].first, "f4");
    EXPECT_EQ(o.failures[2].first, "decoded-badly");
    EXPECT_EQ(o.files, 36u);
}

TEST(WriteBehind, SizeLimitStopsAtTheSameFile) {
    // Sizes not declared, so only the written bytes show the limit.
    Scenario s;
    for (int i = 0; i < 30; ++i) {
        s.entries.push_back(file("f" + std::to_string(i), bytes_of(i == 12 ? 2'000'000 : 100'000, char(i))));
        s.entries.back().entry.size.reset();
    }
    s.adjust = [](ExtractRequest& r) { r.max_unpacked_size = 2'500'000; };
    Outcome o = same_both_ways(s);
    EXPECT_EQ(o.error, Error::limit_exceeded("unpacked size").display());
    EXPECT_EQ(o.tree.size(), 12u);  // f0..f11; f12 removed, nothing after it made
}

TEST(WriteBehind, CancelLeavesTheFilesFinishedBeforeIt) {
    Scenario s;
    for (int i = 0; i < 50; ++i) s.entries.push_back(file("f" + std::to_string(i), bytes_of(i % 7 == 0 ? 3'000'000 : 20'000, char(i))));
    s.cancel_after = 30;
    Outcome o = same_both_ways(s);
    EXPECT_EQ(o.error, Error::cancelled().display());
    EXPECT_EQ(o.tree.size(), 31u);
}

TEST(WriteBehind, OverwriteQuestionsSeeTheDiskAsDirectWrites) {
    using C = OverwriteChoice;
    Scenario s;
    // "a" is written and then met again (while its first copy may still be queued), "old" exists
    // already; Newer compares with the first copy's restored time.
    s.prepare = [](const fs::path& dest) { testkit::write_file(dest / "old", std::string("before")); };
    s.entries = {dated(file("a", bytes_of(5'000'000, 'a')), 1'500'000'000), file("old", "new"),
                 dated(file("a", "second"), 1'400'000'000), file("A", "upper"), file("a", "third")};
    s.answers = {C::Rename, C::Overwrite, C::Skip, C::Overwrite};
    s.adjust = [](ExtractRequest& r) {
        r.overwrite = OverwritePolicy::Ask;
        r.restore_times = true;
    };
    Outcome o = same_both_ways(s);
    EXPECT_EQ(o.questions.size(), 3u);
    EXPECT_FALSE(o.error);

    s.adjust = [](ExtractRequest& r) {
        r.overwrite = OverwritePolicy::Newer;
        r.restore_times = true;
    };
    o = same_both_ways(s);
    EXPECT_GE(o.skipped, 1u);  // the second "a" is older than the first
}
