// The file-system worker with fake openers and servers: listing hand-over, chunked extraction,
// back-pressure, cancellation and shutdown.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "relic/disk/fs_worker.hpp"
#include "relic/util/send_chunks.hpp"

namespace {

using relic::disk::FsServer;
using relic::disk::OpenedFs;

// Drives spawn_fs_worker through the proxy archive it returns, with fake servers in place of real
// file systems. The opener passed to it runs on the worker thread and hands back the listing and a
// server; extract and extract_batch then have that server push chunks which end up in the caller's
// writer. Shared is owned by the test as well as by the opener and FakeServer, so the test can
// still read it once the server is gone. Its name and stack size are plain fields because the
// opener writes them before spawn returns, while the fields that change later are atomic.
struct Shared {
    std::atomic<int> chunks_sent{0};
    std::atomic<bool> server_dropped{false};
    std::string thread_name;
    size_t stack_bytes = 0;
};

// Entries: 0 a 1 MiB + 10 byte file, 1 a folder, 2 an empty file.
class FakeServer final : public FsServer {
public:
    FakeServer(std::vector<uint8_t> file, std::shared_ptr<Shared> shared) : file_(std::move(file)), shared_(std::move(shared)) {}
    ~FakeServer() override { shared_->server_dropped = true; }
    // Index 0 streams the file, 1 succeeds without touching the sink, and any other index reads as
    // an empty file. An out-of-range index is no error here, so the one a test expects for index 3
    // has to come from the proxy.
    relic::Result<void> serve(uint64_t index, const relic::util::ChunkSink& sink) override {
        if (index == 1) return {};
        codecs::io::MemoryReader reader(index == 0 ? std::span<const uint8_t>(file_) : std::span<const uint8_t>());
        return relic::util::send_chunks(reader, [&](std::span<const uint8_t> chunk) {
            // A false from the sink ends the transfer. The count rises only after the sink has
            // taken the chunk, so a chunk it is still blocking on is not yet counted.
            if (!sink(chunk)) return false;
            ++shared_->chunks_sent;
            return true;
        });
    }

private:
    std::vector<uint8_t> file_;
    std::shared_ptr<Shared> shared_;
};

std::vector<uint8_t> file_bytes() {
    std::vector<uint8_t> b((1u << 20) + 10);
    // i * 31 repeats every 256 bytes; the i / 4096 term shifts the pattern from page to page. The
    // four 256 KiB chunks therefore start with 0, 64, 128 and 192, and a swapped or repeated one
    // shows up in a comparison.
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 31 + i / 4096);
    return b;
}

// Returns null after a recorded failure instead of stopping the test, since a fatal assertion
// needs a void function. Callers therefore check the pointer before using it.
std::unique_ptr<relic::Archive> spawn(std::shared_ptr<Shared> shared) {
    auto proxy = relic::disk::spawn_fs_worker("relic-ext", [shared]() -> relic::Result<OpenedFs> {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        shared->thread_name = name;
        pthread_attr_t attr;
        // Reads the attributes of the running thread, so the stack size is the one really in
        // force. The call initialises attr itself, which is why only a destroy is paired with it.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &shared->stack_bytes);
        pthread_attr_destroy(&attr);
        OpenedFs fs;
        fs.info.format_name = "ext";
        // The position in this list is the index that serve receives, so the order must match the
        // cases in FakeServer.
        fs.entries.resize(3);
        fs.entries[0].name = "file";
        fs.entries[1].name = "dir";
        fs.entries[1].is_dir = true;
        fs.entries[2].name = "empty";
        fs.server = std::make_unique<FakeServer>(file_bytes(), shared);
        return fs;
    });
    EXPECT_TRUE(proxy) << proxy.error().display();
    return proxy ? std::move(*proxy) : nullptr;
}

class RecordingWriter final : public codecs::io::Writer {
public:
    // Keeps one size per call besides the joined bytes, so tests can check where chunks were split
    // as well as what they held.
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        sizes.push_back(data.size());
        bytes.insert(bytes.end(), data.begin(), data.end());
        // The hook runs after the data is recorded. It is optional, and calling an empty
        // std::function would throw.
        if (on_write) on_write();
        return {};
    }
    std::vector<size_t> sizes;
    std::vector<uint8_t> bytes;
    std::function<void()> on_write;
};

class StopAfterFirst final : public relic::Progress {
public:
    bool keep_going() override { return true; }
    // The first call gives 1 < 2 and goes on, the second gives 2 < 2 and stops. keep_going never
    // refuses, so a stop can come only from here.
    bool advance(uint64_t) override { return ++calls < 2; }
    int calls = 0;
};

TEST(FsWorker, ListsAndExtractsInChunks) {
    auto shared = std::make_shared<Shared>();
    auto proxy = spawn(shared);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(shared->thread_name, "relic-ext");
    EXPECT_GE(shared->stack_bytes, relic::disk::WORKER_STACK_BYTES);
    EXPECT_EQ(proxy->info().format_name, "ext");
    ASSERT_EQ(proxy->entries().size(), 3u);
    relic::GoOn go_on;
    // The second round asks the same proxy for the same entry again, which shows that a finished
    // extraction leaves nothing behind for the next.
    for (int round = 0; round < 2; ++round) {
        RecordingWriter out;
        auto n = proxy->extract(0, std::nullopt, out, go_on);
        ASSERT_TRUE(n) << n.error().display();
        EXPECT_EQ(out.bytes, file_bytes());
        EXPECT_EQ(out.sizes, (std::vector<size_t>{262144, 262144, 262144, 262144, 10}));
    }
    for (size_t index : {size_t(1), size_t(2)}) {
        RecordingWriter out;
        auto n = proxy->extract(index, std::nullopt, out, go_on);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, 0u);
        // No data means no write call at all, not a write of an empty span.
        EXPECT_TRUE(out.sizes.empty());
    }
    RecordingWriter out;
    auto past = proxy->extract(3, std::nullopt, out, go_on);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().display(), "unsupported: item index 3 out of range");
}

TEST(FsWorker, SlowCallerHoldsAtMostFourQueuedChunks) {
    auto shared = std::make_shared<Shared>();
    auto proxy = spawn(shared);
    ASSERT_TRUE(proxy);
    RecordingWriter out;
    int seen_at_first_write = -1;
    out.on_write = [&] {
        if (seen_at_first_write >= 0) return;
        // Holding the first write for 300 ms gives the worker time to run ahead before the count
        // is taken. Later writes return at once through the check above.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        seen_at_first_write = shared->chunks_sent.load();
    };
    relic::GoOn go_on;
    ASSERT_TRUE(proxy->extract(0, std::nullopt, out, go_on));
    // One chunk taken by the caller, at most four waiting in the channel.
    EXPECT_LE(seen_at_first_write, 5);
}

TEST(FsWorker, CancelledExtractionLeavesTheNextOneClean) {
    auto shared = std::make_shared<Shared>();
    auto proxy = spawn(shared);
    ASSERT_TRUE(proxy);
    RecordingWriter first;
    StopAfterFirst stop;
    auto cancelled = proxy->extract(0, std::nullopt, first, stop);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().tag(), relic::Error::Tag::Cancelled);
    RecordingWriter second;
    relic::GoOn go_on;
    auto n = proxy->extract(0, std::nullopt, second, go_on);
    ASSERT_TRUE(n) << n.error().display();
    // Chunks still queued from the cancelled run would appear here as extra or displaced bytes.
    EXPECT_EQ(second.bytes, file_bytes());
}

// A batch sink that records what each entry received, skips the indices it is told to, and stops
// the batch after stop_after entries.
class RecordingBatch final : public relic::BatchSink {
public:
    codecs::io::IoResult<relic::WriterBox> open_writer(size_t index) override {
        // An empty box declines the entry. Such an entry gets no finish_item call either, so it
        // leaves no trace in outcomes.
        if (skip.contains(index)) return relic::WriterBox{};
        auto writer = std::make_unique<Writer>(*this, index);
        return relic::WriterBox(std::move(writer));
    }
    void finish_item(size_t index, const relic::Result<uint64_t>& outcome) override {
        // Gives "0:1048586" for a success and "7:" followed by the error text for a failure.
        outcomes.push_back(outcome ? std::to_string(index) + ":" + std::to_string(*outcome)
                                   : std::to_string(index) + ":" + outcome.error().display());
    }
    // With stop_after = 1 the first call already gives 1 < 1 and ends the batch; the SIZE_MAX
    // default lets it run through.
    bool should_continue(uint64_t) override { return ++finished < stop_after; }

    std::set<size_t> skip;
    size_t stop_after = SIZE_MAX;
    size_t finished = 0;
    std::vector<std::string> outcomes;
    // Keyed by entry index, so an entry requested several times has its copies appended under one
    // key.
    std::map<size_t, std::vector<uint8_t>> bytes;

private:
    class Writer final : public codecs::io::Writer {
    public:
        Writer(RecordingBatch& batch, size_t index) : batch_(batch), index_(index) {}
        codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
            // The key appears on the first write, so an entry that is skipped or has no data
            // leaves none. The writer refers to the batch, which must outlive it.
            auto& b = batch_.bytes[index_];
            b.insert(b.end(), data.begin(), data.end());
            return {};
        }

    private:
        RecordingBatch& batch_;
        size_t index_;
    };
};

// Requests run ahead of the writing in a batch: every entry still gets exactly its own bytes,
// skipped and out-of-range entries cost nothing else, and a batch stopped with requests in
// flight leaves the proxy clean for the next extraction.
TEST(FsWorker, BatchKeepsEachEntrysBytesWhileRequestsRunAhead) {
    auto shared = std::make_shared<Shared>();
    auto proxy = spawn(shared);
    ASSERT_TRUE(proxy);
    RecordingBatch batch;
    batch.skip = {2};
    // 14 requests, of which the two for index 2 are skipped, leaving 12 outcomes. Index 0 occurs
    // nine times, hence nine file lengths under its key.
    const std::vector<size_t> indices = {0, 1, 2, 7, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0};
    auto all = proxy->extract_batch(indices, std::nullopt, batch);
    // The failure of index 7 becomes the result of the whole batch, yet the entries after it are
    // still delivered.
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().display(), "unsupported: item index 7 out of range");
    std::vector<std::string> expected = {"0:1048586", "1:0", "7:unsupported: item index 7 out of range", "0:1048586", "1:0"};
    for (int i = 0; i < 7; ++i) expected.push_back("0:1048586");
    EXPECT_EQ(batch.outcomes, expected);
    EXPECT_EQ(batch.bytes[0].size(), 9 * file_bytes().size());
    EXPECT_FALSE(batch.bytes.contains(2));

    RecordingBatch stopped;
    stopped.stop_after = 1;
    // Twenty requests for the same file make sure that more work is outstanding when the batch
    // stops after its first entry.
    const std::vector<size_t> many(20, 0);
    auto cut = proxy->extract_batch(many, std::nullopt, stopped);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().tag(), relic::Error::Tag::Cancelled);
    EXPECT_EQ(stopped.outcomes, std::vector<std::string>{"0:1048586"});
    RecordingWriter next;
    relic::GoOn go_on;
    auto n = proxy->extract(0, std::nullopt, next, go_on);
    ASSERT_TRUE(n) << n.error().display();
    EXPECT_EQ(next.bytes, file_bytes());
}

TEST(FsWorker, FailedOpenReportsTheOpenersError) {
    auto proxy = relic::disk::spawn_fs_worker("relic-fat", []() -> relic::Result<OpenedFs> {
        return std::unexpected(relic::Error::corrupt("bad FAT boot sector"));
    });
    ASSERT_FALSE(proxy);
    EXPECT_EQ(proxy.error().display(), "corrupt data: bad FAT boot sector");
}

TEST(FsWorker, DroppingTheProxyEndsTheWorker) {
    auto shared = std::make_shared<Shared>();
    auto proxy = spawn(shared);
    ASSERT_TRUE(proxy);
    EXPECT_FALSE(shared->server_dropped);
    proxy.reset();
    // Read straight after the reset without waiting, so dropping the proxy must return only once
    // the worker has destroyed its server.
    EXPECT_TRUE(shared->server_dropped);
}

TEST(FsWorker, ServeErrorsReachTheCallerAndTheProxyStaysUsable) {
    class Failing final : public FsServer {
    public:
        relic::Result<void> serve(uint64_t index, const relic::util::ChunkSink& sink) override {
            const uint8_t part[3] = {1, 2, 3};
            // Three bytes go out before the failure, so the error has to arrive behind data that
            // the caller has already been given.
            if (!sink(part)) return std::unexpected(relic::Error::cancelled());
            if (index == 0) return std::unexpected(relic::Error::corrupt("bad extent"));
            return {};
        }
    };
    auto proxy = relic::disk::spawn_fs_worker("relic-ext", []() -> relic::Result<OpenedFs> {
        OpenedFs fs;
        fs.entries.resize(2);
        fs.server = std::make_unique<Failing>();
        return fs;
    });
    ASSERT_TRUE(proxy);
    relic::GoOn go_on;
    RecordingWriter out;
    auto failed = (*proxy)->extract(0, std::nullopt, out, go_on);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "corrupt data: bad extent");
    // Bytes sent before the error stay in the writer; a failed extraction does not take them back.
    EXPECT_EQ(out.bytes.size(), 3u);
    RecordingWriter next;
    EXPECT_EQ(*(*proxy)->extract(1, std::nullopt, next, go_on), 3u);
}

}  // namespace
