// The XDND source and drop proxy over a recording X layer: what each sends, answers and refuses as
// the pointer moves, targets reply and the writer finishes.
#include <gtest/gtest.h>

#include <map>

#include "osbridge/linux/xdnd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace osbridge::dragout;
using namespace osbridge::dragout::xdnd;

// Plays both ends of a drag by hand against a fake connection that records what it is told to send
// and never answers by itself. In the source tests, pointer motion, target replies, data requests
// and the writer's result are fed in one by one, and the recorded messages and answers are
// compared after the steps. The proxy tests do the reverse: they feed the messages of a foreign
// source and look at the replies and at what take() hands over. Nothing runs in the background, so
// the order of the calls is the order of events.
constexpr long URI_LIST = 301, COPY = 302, OTHER_TYPE = 303;
constexpr WindowId SOURCE_WINDOW = 10;

// The destination is kept apart from the message because the two can differ: behind a proxy the
// message goes to 250 while its window field names 200.
struct Sent {
    WindowId to;
    Message message;
};

// Implements both interfaces, so the same recorder serves the source and the proxy tests.
struct FakeWire : SourceWire, ProxyWire {
    long uri_list_type() const override { return URI_LIST; }
    long copy_action() const override { return COPY; }
    WindowId own_window() const override { return SOURCE_WINDOW; }
    void send(WindowId to, const Message& message) override { sent.push_back({to, message}); }

    // The pointer's x picks the target: 100 a plain target, 200 one behind a proxy; nothing elsewhere
    // (our own windows are nothing too: the layer never offers them).
    std::optional<Target> target_at(int x, int) override {
        if (x == 100) return Target{.window = 100, .deliver_to = 100, .version = 5};
        if (x == 200) return Target{.window = 200, .deliver_to = 250, .version = 4};
        return std::nullopt;
    }
    // An empty optional is a refusal, recorded like an answer so that tests can tell it from a
    // request still waiting.
    void answer(const DataRequest& request, const std::optional<std::string>& data) override {
        answers.emplace_back(request.requestor, data);
    }
    // The writer is not run, only its generation and item count are noted. A test decides when and
    // how it ends by calling writer_finished.
    void start_writer(uint64_t generation, PromiseWriter, size_t items) override {
        writers.emplace_back(generation, items);
    }
    void finish_pointer() override { ++pointer_finished; }
    std::vector<long> type_list(WindowId) override { return listed_types; }
    // Only the timestamp is kept; the test delivers the converted data later through
    // selection_data.
    void request_uri_list(Timestamp time) override { requested.push_back(time); }

    std::vector<Message> sent_to(WindowId to) const {
        std::vector<Message> out;
        for (const Sent& s : sent)
            if (s.to == to) out.push_back(s.message);
        return out;
    }
    std::vector<Kind> kinds_to(WindowId to) const {
        std::vector<Kind> out;
        for (const Message& m : sent_to(to)) out.push_back(m.kind);
        return out;
    }

    std::vector<Sent> sent;
    std::vector<std::pair<WindowId, std::optional<std::string>>> answers;
    std::vector<std::pair<uint64_t, size_t>> writers;
    int pointer_finished = 0;
    std::vector<long> listed_types;
    std::vector<Timestamp> requested;
};

// Acceptance is bit 0 of data[1], with the action in data[4]; a refusal leaves both at zero.
Message reply(WindowId target, bool accept) {
    return Message{Kind::Reply, SOURCE_WINDOW, {long(target), accept ? 1L : 0L, 0, 0, accept ? COPY : 0}};
}

DataRequest uri_request(WindowId requestor) {
    return DataRequest{.requestor = requestor, .property = 7, .target = URI_LIST, .uri_list = true, .time = 5};
}

// The second name has a space and a "#", which must be percent-encoded, since a bare "#" would
// start a URL fragment.
std::vector<DragItem> two_items() { return {{"/stage/docs", true}, {"/stage/a b#.txt", false}}; }

// CRLF ends every entry, the last one too. The space becomes %20 and "#" becomes %23.
const std::string TWO_URIS = "file:///stage/docs\r\nfile:///stage/a%20b%23.txt\r\n";

PromiseWriter some_writer() {
    return std::make_shared<std::function<std::expected<void, std::string>(std::span<const size_t>)>>(
        [](std::span<const size_t>) -> std::expected<void, std::string> { return {}; });
}

TEST(XdndSource, AcceptedDropHandsOutTheUriListOnceWritten) {
    FakeWire wire;
    int undelivered = 0;
    // The final argument is the drag's generation. It comes back with the writer's start and must
    // match when the writer reports.
    Source source(wire, two_items(), some_writer(), DragOptions{.undelivered = [&] { ++undelivered; }}, 1);
    source.motion(100, 40, 1);
    source.motion(100, 41, 2);  // waits: the first position has no reply yet
    ASSERT_EQ(wire.kinds_to(100), (std::vector<Kind>{Kind::Enter, Kind::Position}));
    Message enter = wire.sent_to(100)[0];
    EXPECT_EQ(enter.data[0], long(SOURCE_WINDOW));
    EXPECT_EQ(enter.data[1], 5L << 24);  // version 5, types in the message
    EXPECT_EQ((std::array<long, 3>{enter.data[2], enter.data[3], enter.data[4]}),
              (std::array<long, 3>{URI_LIST, 0, 0}));
    Message position = wire.sent_to(100)[1];
    // The position packs x into the upper 16 bits and y into the lower: 100 and 40 give 6553640.
    EXPECT_EQ(position.data[2], (100L << 16) | 40);
    EXPECT_EQ(position.data[4], COPY);

    source.message(reply(100, true));  // the held-back position goes now
    ASSERT_EQ(wire.sent_to(100).size(), 3u);
    EXPECT_EQ(wire.sent_to(100)[2].data[2], (100L << 16) | 41);
    // This answers the second position, so the target's latest word is an acceptance when the
    // button is released. That is what makes the release a Drop and not a Leave.
    source.message(reply(100, true));
    source.release(9);
    EXPECT_EQ(wire.kinds_to(100).back(), Kind::Drop);
    EXPECT_EQ(wire.sent_to(100).back().data[2], 9);
    EXPECT_FALSE(source.dragging());
    EXPECT_EQ(wire.pointer_finished, 1);

    // The target asks after the drop: the writer runs once; the answer waits for it.
    source.selection_request(uri_request(77));
    source.selection_request(uri_request(78));
    // One start for generation 1 with two items, although two requests have arrived: the second
    // joins the wait.
    ASSERT_EQ(wire.writers, (std::vector<std::pair<uint64_t, size_t>>{{1, 2}}));
    EXPECT_TRUE(wire.answers.empty());
    EXPECT_TRUE(source.writing());
    source.writer_finished(1, {});
    // Finishing the writer answers both waiting requests, the earlier one first.
    ASSERT_EQ(wire.answers.size(), 2u);
    EXPECT_EQ(wire.answers[0], std::make_pair(WindowId(77), std::optional<std::string>(TWO_URIS)));
    // A late request (the target copies long after the drop) is still answered, without writing again.
    source.message(Message{Kind::Finished, SOURCE_WINDOW, {100, 1, COPY}});
    source.selection_request(uri_request(79));
    EXPECT_EQ(wire.answers.back(), std::make_pair(WindowId(79), std::optional<std::string>(TWO_URIS)));
    EXPECT_EQ(wire.writers.size(), 1u);
    EXPECT_EQ(undelivered, 0);
}

TEST(XdndSource, TargetsBehindAProxyGetMessagesAtTheProxyNamingThemselves) {
    FakeWire wire;
    Source source(wire, two_items(), nullptr, {}, 1);
    source.motion(200, 5, 1);
    // Both messages go to the proxy's window, 250, and none to the target's own.
    ASSERT_EQ(wire.kinds_to(250), (std::vector<Kind>{Kind::Enter, Kind::Position}));
    EXPECT_EQ(wire.sent_to(250)[0].window, 200u);
    EXPECT_EQ(wire.sent_to(250)[0].data[1], 4L << 24);  // the target's older version
    // Moving onto another target leaves the first.
    source.message(reply(200, true));
    // The Leave takes the same route through the proxy as the Enter did, and the new target then
    // starts with its own Enter and Position.
    source.motion(100, 5, 2);
    EXPECT_EQ(wire.kinds_to(250).back(), Kind::Leave);
    EXPECT_EQ(wire.kinds_to(100), (std::vector<Kind>{Kind::Enter, Kind::Position}));
    // Files on disk need no writer: a request is answered at once.
    source.selection_request(uri_request(3));
    EXPECT_TRUE(wire.writers.empty());
    ASSERT_EQ(wire.answers.size(), 1u);
    EXPECT_EQ(wire.answers[0].second, TWO_URIS);
}

// Every way a drag ends without a target taking it: the target leaves, nothing is written, the
// caller hears that nobody got the items, and later requests are refused.
TEST(XdndSource, DragsNobodyTakesEndWithLeaveAndNothingWritten) {
    struct Case {
        const char* name;
        int x;
        bool accept;
        bool escape;
    };
    const Case cases[] = {
        {"released over a refusing target", 100, false, false},
        {"released over nothing (or our own window)", 5, false, false},
        {"escape over an accepting target", 100, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWire wire;
        int undelivered = 0;
        Source source(wire, two_items(), some_writer(), DragOptions{.undelivered = [&] { ++undelivered; }}, 1);
        source.motion(c.x, 5, 1);
        // At x = 5 there is no target, so there is nobody whose reply could be fed in.
        if (c.x == 100) source.message(reply(100, c.accept));
        if (c.escape) source.cancel();
        else source.release(3);
        EXPECT_FALSE(source.dragging());
        EXPECT_EQ(wire.pointer_finished, 1);
        EXPECT_EQ(undelivered, 1);
        if (c.x == 100) EXPECT_EQ(wire.kinds_to(100).back(), Kind::Leave);
        // Looking through all sent messages also covers the case without a target, where no Leave
        // is expected.
        for (const Sent& s : wire.sent) EXPECT_NE(s.message.kind, Kind::Drop);
        source.selection_request(uri_request(4));
        EXPECT_TRUE(wire.writers.empty());
        ASSERT_EQ(wire.answers.size(), 1u);
        // The request is refused at once, without starting the writer, because the drag is already
        // over.
        EXPECT_EQ(wire.answers[0].second, std::nullopt);
    }
}

TEST(XdndSource, OtherTypesAndFailedWritersAreRefused) {
    FakeWire wire;
    Source source(wire, two_items(), some_writer(), {}, 1);
    // A request for another type is refused on the spot and does not start the writer.
    source.selection_request(DataRequest{.requestor = 1, .property = 7, .target = OTHER_TYPE, .uri_list = false});
    EXPECT_EQ(wire.answers.back(), std::make_pair(WindowId(1), std::optional<std::string>()));
    EXPECT_TRUE(wire.writers.empty());
    source.selection_request(uri_request(2));
    // A reply of a stale generation is not this drag's.
    source.writer_finished(7, {});
    // Still one answer, the refusal from before: request 2 keeps waiting, because generation 7
    // does not match 1.
    EXPECT_EQ(wire.answers.size(), 1u);
    // The target sees only a refusal; the error text does not travel in the answer.
    source.writer_finished(1, std::unexpected("docs/x: wrong password"));
    EXPECT_EQ(wire.answers.back(), std::make_pair(WindowId(2), std::optional<std::string>()));
    // The failure stands: nothing is written again, the next request is refused too.
    source.selection_request(uri_request(3));
    EXPECT_EQ(wire.answers.back(), std::make_pair(WindowId(3), std::optional<std::string>()));
    EXPECT_EQ(wire.writers.size(), 1u);
}

TEST(XdndSource, WritingAtTheStartAnswersAsSoonAsItIsDone) {
    FakeWire wire;
    Source source(wire, two_items(), some_writer(), DragOptions{.write_at_start = true}, 4);
    // The writer starts in the constructor, before any motion or request, and carries generation
    // 4.
    ASSERT_EQ(wire.writers, (std::vector<std::pair<uint64_t, size_t>>{{4, 2}}));
    EXPECT_TRUE(source.writing());
    source.selection_request(uri_request(5));
    // A request that arrives during the early write waits for it and does not start a second one.
    EXPECT_EQ(wire.writers.size(), 1u);
    source.writer_finished(4, {});
    EXPECT_FALSE(source.writing());
    EXPECT_EQ(wire.answers.back().second, TWO_URIS);
}

TEST(XdndSource, ANewDragMidAnswerRefusesTheWaitingRequestAndDropsTheLateResult) {
    FakeWire wire;
    Source old_drag(wire, two_items(), some_writer(), {}, 1);
    old_drag.motion(100, 5, 1);
    old_drag.message(reply(100, true));
    old_drag.release(2);
    old_drag.selection_request(uri_request(6));
    ASSERT_TRUE(old_drag.writing());
    // Being replaced has to settle the waiting request straight away, or its requestor would be
    // left without an answer.
    old_drag.replaced();
    EXPECT_EQ(wire.answers.back(), std::make_pair(WindowId(6), std::optional<std::string>()));
    old_drag.writer_finished(1, {});
    // The generation matches, yet the late result adds nothing: the request already got its one
    // answer.
    EXPECT_EQ(wire.answers.size(), 1u);
    EXPECT_FALSE(old_drag.writing());
}

TEST(XdndProxy, UriListHoverIsAcceptedAndTheDropDecoded) {
    FakeWire wire;
    Proxy proxy(wire);
    // The proxy is given two windows: the one the source addressed and the one of ours it belongs
    // to. Replies must name the first, while hovering and dropped files are collected under the
    // second.
    constexpr WindowId OURS = 40, ADDRESSED = 41, GTK_SOURCE = 900;
    // A source naming none of our windows changes nothing.
    EXPECT_FALSE(proxy.message(Message{Kind::Enter, 5, {long(GTK_SOURCE), 5L << 24, URI_LIST}}, std::nullopt));
    EXPECT_TRUE(
        proxy.message(Message{Kind::Enter, ADDRESSED, {long(GTK_SOURCE), 5L << 24, OTHER_TYPE, URI_LIST}}, OURS));
    EXPECT_EQ(proxy.take(OURS).hovering, 1u);
    proxy.message(Message{Kind::Position, ADDRESSED, {long(GTK_SOURCE), 0, 0, 0, COPY}}, OURS);
    ASSERT_EQ(wire.sent_to(GTK_SOURCE).size(), 1u);
    Message status = wire.sent_to(GTK_SOURCE)[0];
    EXPECT_EQ(status.kind, Kind::Reply);
    EXPECT_EQ(status.data[0], long(ADDRESSED));  // the window as the source addressed it
    EXPECT_EQ(status.data[1] & 1, 1);
    EXPECT_EQ(status.data[4], COPY);

    EXPECT_TRUE(proxy.message(Message{Kind::Drop, ADDRESSED, {long(GTK_SOURCE), 0, 1234}}, OURS));
    // The time in the Drop message, 1234, is passed on to the request for the data.
    EXPECT_EQ(wire.requested, std::vector<Timestamp>{1234});
    // Hovering ends with the Drop itself, before the data has arrived.
    EXPECT_EQ(proxy.take(OURS).hovering, 0u);
    // Of the three lines only the file URL yields a path; the "#" comment and the http address are
    // passed over without failing the drop.
    EXPECT_TRUE(proxy.selection_data("file:///home/u/x.zip\r\n# note\r\nhttp://a/b\r\n"));
    Message finished = wire.sent_to(GTK_SOURCE).back();
    EXPECT_EQ(finished.kind, Kind::Finished);
    EXPECT_EQ(finished.data[0], long(ADDRESSED));
    EXPECT_EQ(finished.data[1], 1);
    Drops drops = proxy.take(OURS);
    EXPECT_EQ(drops.dropped, std::vector<fs::path>{"/home/u/x.zip"});
    // Taking the drops empties them, so a file is handed over once.
    EXPECT_TRUE(proxy.take(OURS).dropped.empty());
}

TEST(XdndProxy, OtherTypesRefusedAndLeaveClears) {
    FakeWire wire;
    Proxy proxy(wire);
    constexpr WindowId OURS = 40, SRC = 900;
    // More than three types: the list on the source's property counts.
    wire.listed_types = {OTHER_TYPE, 1, 2, 3};
    // Bit 0 of data[1] says that the source has more than three types, so the list is read from
    // its window. Here the list lacks the URI type and the Enter is not accepted.
    EXPECT_FALSE(proxy.message(Message{Kind::Enter, OURS, {long(SRC), (5L << 24) | 1}}, OURS));
    proxy.message(Message{Kind::Position, OURS, {long(SRC)}}, OURS);
    EXPECT_EQ(wire.sent_to(SRC).back().data[1] & 1, 0);
    EXPECT_EQ(proxy.take(OURS).hovering, 0u);
    proxy.message(Message{Kind::Drop, OURS, {long(SRC), 0, 9}}, OURS);
    // A drop after a refused Enter asks for no data, but the source still gets a Finished with a
    // zero result, so it is not left waiting.
    EXPECT_TRUE(wire.requested.empty());
    EXPECT_EQ(wire.sent_to(SRC).back().kind, Kind::Finished);
    EXPECT_EQ(wire.sent_to(SRC).back().data[1], 0);

    wire.listed_types = {OTHER_TYPE, URI_LIST, 2, 3};
    // The same message is accepted now because the URI type appears second in the list, so the
    // whole list is searched.
    EXPECT_TRUE(proxy.message(Message{Kind::Enter, OURS, {long(SRC), (5L << 24) | 1}}, OURS));
    EXPECT_TRUE(proxy.message(Message{Kind::Leave, OURS, {long(SRC)}}, OURS));
    EXPECT_EQ(proxy.take(OURS).hovering, 0u);
    // A refused conversion gives nothing and tells the source so.
    proxy.message(Message{Kind::Enter, OURS, {long(SRC), 5L << 24, URI_LIST}}, OURS);
    proxy.message(Message{Kind::Drop, OURS, {long(SRC), 0, 9}}, OURS);
    // An empty optional stands for a conversion that the source refused. The drop ends with
    // nothing collected, and the Finished message reports zero.
    EXPECT_FALSE(proxy.selection_data(std::nullopt));
    EXPECT_EQ(wire.sent_to(SRC).back().data[1], 0);
    EXPECT_TRUE(proxy.take(OURS).dropped.empty());
}

}  // namespace
