// The XDND protocol (version 5) of our drags, as two state machines over a small X layer: the
// source of a drag out of the program, and the proxy that takes drops onto the program's windows.
// They decide; the layer (Xlib in dragout.cpp, a recording fake in the tests) sends and answers.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "osbridge/dragout.hpp"

namespace osbridge::dragout::xdnd {

using WindowId = unsigned long;
using Timestamp = unsigned long;

inline constexpr int VERSION = 5;
// The oldest target version we speak to: 3 brought the types in XdndEnter we rely on.
inline constexpr int OLDEST_VERSION = 3;

// The messages by their XDND names, but XdndStatus, the target's reply to a position, is Reply.
enum class Kind : uint8_t { Enter, Position, Reply, Leave, Drop, Finished };

// An XDND client message: its type, the window it names (from source to target the target, also when
// sent to its proxy; from target to source the source) and its five data words.
struct Message {
    Kind kind{};
    WindowId window = 0;
    std::array<long, 5> data{};
};

// A window that takes drops: the one under the pointer, where its messages go (itself or its proxy),
// and the protocol version to speak with it.
struct Target {
    WindowId window = 0;
    WindowId deliver_to = 0;
    int version = VERSION;
    bool operator==(const Target&) const = default;
};

// A request for the data of our drag selection.
struct DataRequest {
    WindowId requestor = 0;
    unsigned long property = 0;
    unsigned long target = 0;  // the type asked for
    bool uri_list = false;     // that type is text/uri-list (anything else is refused)
    Timestamp time = 0;
};

// What both machines need of the X server.
class Wire {
public:
    virtual ~Wire() = default;
    virtual long uri_list_type() const = 0;   // the atom text/uri-list
    virtual long copy_action() const = 0;     // the atom XdndActionCopy
    virtual WindowId own_window() const = 0;  // the window the messages come from
    virtual void send(WindowId to, const Message& message) = 0;
};

class SourceWire : public Wire {
public:
    // The deepest window under the pointer that takes drops, through its proxy; none over nothing,
    // over a window too old, and over any window of ours.
    virtual std::optional<Target> target_at(int root_x, int root_y) = 0;
    // Answers a request with the data, or refuses it (no property) when there is none.
    virtual void answer(const DataRequest& request, const std::optional<std::string>& data) = 0;
    // Runs the drag's writer over all its items on a worker; its result comes back to
    // Source::writer_finished with the generation.
    virtual void start_writer(uint64_t generation, PromiseWriter writer, size_t items) = 0;
    // The drag is over: our grabs are let go and the window the drag started in gets a left-button
    // release at the pointer (it saw no release after our grab took the pointer).
    virtual void finish_pointer() = 0;
};

// The source of one drag and, after it, the data the targets may still ask for (the last drag is
// kept alive until the next begins).
class Source {
public:
    Source(SourceWire& wire, std::vector<DragItem> items, PromiseWriter writer, DragOptions options,
           uint64_t generation);

    bool dragging() const { return phase_ == Phase::Dragging; }
    bool writing() const { return output_ == Output::Writing; }
    uint64_t generation() const { return generation_; }

    void motion(int root_x, int root_y, Timestamp time);
    void release(Timestamp time);
    void cancel();
    void message(const Message& message);
    void selection_request(const DataRequest& request);
    void writer_finished(uint64_t generation, std::expected<void, std::string> result);
    // Another drag replaces this one: requests still waiting for the writer are refused.
    void replaced();

private:
    enum class Phase : uint8_t { Dragging, Dropped, Ended };
    enum class Output : uint8_t { NotWritten, Writing, Written, Failed };

    void leave_target();
    void send_position();
    void end(bool delivered);
    void answer_waiting();
    std::optional<std::string> data() const;

    SourceWire& wire_;
    std::vector<DragItem> items_;
    PromiseWriter writer_;
    DragOptions options_;
    uint64_t generation_;
    Phase phase_ = Phase::Dragging;
    Output output_ = Output::NotWritten;
    std::optional<Target> target_;
    bool accepted_ = false;
    bool awaiting_status_ = false;
    bool position_pending_ = false;  // the pointer moved while a status was awaited
    int x_ = 0, y_ = 0;
    Timestamp time_ = 0;
    bool delivered_ = false;  // a target was given the items
    bool cancelled_ = false;  // ended with nobody given them: later requests are refused
    std::vector<DataRequest> waiting_;
};

class ProxyWire : public Wire {
public:
    // The types the source lists on its XdndTypeList property (when it offers more than three).
    virtual std::vector<long> type_list(WindowId source) = 0;
    // Asks the drag's source for its text/uri-list; the answer comes to Proxy::selection_data.
    virtual void request_uri_list(Timestamp time) = 0;
};

// The drop side: one proxy window serves every window of ours.
class Proxy {
public:
    explicit Proxy(ProxyWire& wire) : wire_(wire) {}

    // A message a source sent about `ours` (one of our windows, through its proxy or not; none when
    // it names no window of ours); true when drop state changed. Answers name the window as the
    // source addressed it.
    bool message(const Message& message, std::optional<WindowId> ours);
    // The source's answer to our request (none: refused); true when it gave a window its drop.
    bool selection_data(const std::optional<std::string>& data);
    Drops take(WindowId window);

private:
    struct Hover {
        WindowId source = 0;
        WindowId addressed = 0;
        bool uri_list = false;
    };
    void finish(WindowId addressed, WindowId source, bool accepted);

    ProxyWire& wire_;
    std::map<WindowId, Hover> hovering_;
    std::map<WindowId, std::vector<std::filesystem::path>> dropped_;
    struct Awaited {
        WindowId window = 0;
        WindowId addressed = 0;
        WindowId source = 0;
    };
    std::optional<Awaited> awaited_;  // the drop whose data was asked for
};

}  // namespace osbridge::dragout::xdnd
