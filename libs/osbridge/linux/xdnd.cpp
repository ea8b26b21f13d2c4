/*
 * Runs both ends of an XDND drag as state machines that reach X only through their wire. Source
 * follows the pointer, talks to the target under it until release or cancel, and answers data
 * requests from the item paths, at once or when the writer has finished. Proxy remembers for each
 * window which source hovers over it, replies to its positions and, after a usable Drop, asks for
 * the URI list. The decoded paths then wait in dropped_ until take() collects them.
 */
#include "osbridge/linux/xdnd.hpp"

#include <algorithm>
#include <utility>

namespace osbridge::dragout::xdnd {

// Without a writer the output counts as Written from the start. With one it stays NotWritten until
// the first URI list request, unless write_at_start begins the work while the pointer is still
// moving.
Source::Source(SourceWire& wire, std::vector<DragItem> items, PromiseWriter writer, DragOptions options,
               uint64_t generation)
    : wire_(wire),
      items_(std::move(items)),
      writer_(std::move(writer)),
      options_(std::move(options)),
      generation_(generation) {
    if (!writer_) {
        // Files on disk exist already: nothing to write.
        output_ = Output::Written;
    } else if (options_.write_at_start) {
        output_ = Output::Writing;
        wire_.start_writer(generation_, writer_, items_.size());
    }
}

void Source::motion(int root_x, int root_y, Timestamp time) {
    if (phase_ != Phase::Dragging) return;
    x_ = root_x;
    y_ = root_y;
    time_ = time;
    std::optional<Target> under = wire_.target_at(root_x, root_y);
    // The whole Target is compared, so a changed proxy or version also counts as a new target. The
    // old one gets its Leave before the new one gets Enter.
    if (under != target_) {
        leave_target();
        target_ = under;
        if (target_) {
            // The lower of the two versions is spoken and travels in the top byte: version 5 gives
            // 5 << 24 = 83886080. Bit 0 stays clear, which says that there is no longer type list
            // to fetch.
            int version = std::min(target_->version, VERSION);
            // Three types or fewer travel in the message itself: we offer only the URI list.
            wire_.send(target_->deliver_to,
                       Message{Kind::Enter,
                               target_->window,
                               {long(wire_.own_window()), long(version) << 24, wire_.uri_list_type(), 0, 0}});
        }
    }
    if (!target_) return;
    // One position at a time: the next waits for the target's status.
    if (awaiting_status_) position_pending_ = true;
    else send_position();
}

// Needs a target. Both coordinates share one word, x in the upper half: 300, 200 gives 300 * 65536
// + 200 = 19661000. The mask keeps a negative y from spilling into x.
void Source::send_position() {
    long point = (long(x_ & 0xFFFF) << 16) | long(y_ & 0xFFFF);
    wire_.send(target_->deliver_to, Message{Kind::Position,
                                            target_->window,
                                            {long(wire_.own_window()), 0, point, long(time_), wire_.copy_action()}});
    awaiting_status_ = true;
    position_pending_ = false;
}

void Source::leave_target() {
    if (target_)
        wire_.send(target_->deliver_to, Message{Kind::Leave, target_->window, {long(wire_.own_window()), 0, 0, 0, 0}});
    target_.reset();
    accepted_ = false;
    awaiting_status_ = false;
    position_pending_ = false;
}

// A late reply from a window the pointer has left fails the window test and cannot change
// accepted_ for the current target. However many motions came while waiting, only one position
// follows, with the latest coordinates.
void Source::message(const Message& message) {
    if (message.kind != Kind::Reply || !target_ || WindowId(message.data[0]) != target_->window) return;
    accepted_ = (message.data[1] & 1) != 0;
    awaiting_status_ = false;
    if (position_pending_ && phase_ == Phase::Dragging) send_position();
}

void Source::release(Timestamp time) {
    if (phase_ != Phase::Dragging) return;
    if (target_ && accepted_) {
        wire_.send(target_->deliver_to,
                   Message{Kind::Drop, target_->window, {long(wire_.own_window()), 0, long(time)}});
        // Drop ends the exchange with this target, so it is forgotten without a Leave. Later data
        // requests still reach this object through selection_request().
        target_.reset();
        phase_ = Phase::Dropped;
        end(true);
        return;
    }
    leave_target();
    phase_ = Phase::Ended;
    end(false);
}

void Source::cancel() {
    if (phase_ != Phase::Dragging) return;
    leave_target();
    phase_ = Phase::Ended;
    end(false);
}

// The pointer is let go on every path, before the callback runs. After a drop the items are still
// to be fetched, so neither the cancel flag nor the undelivered callback applies.
void Source::end(bool dropped) {
    wire_.finish_pointer();
    if (dropped || delivered_) return;
    // Nobody will ask for the items any more: what the writer would still produce is not wanted.
    cancelled_ = true;
    if (options_.undelivered) std::exchange(options_.undelivered, nullptr)();
}

void Source::selection_request(const DataRequest& request) {
    if (!request.uri_list || cancelled_ || output_ == Output::Failed) {
        wire_.answer(request, std::nullopt);
        return;
    }
    if (output_ == Output::Written) {
        wire_.answer(request, data());
        delivered_ = true;
        return;
    }
    // The request is queued before the writer starts, so its result finds the request waiting.
    // Requests that come while the output is Writing only join the queue.
    waiting_.push_back(request);
    if (output_ == Output::NotWritten) {
        output_ = Output::Writing;
        wire_.start_writer(generation_, writer_, items_.size());
    }
}

void Source::writer_finished(uint64_t generation, std::expected<void, std::string> result) {
    if (generation != generation_ || output_ != Output::Writing) return;
    output_ = result ? Output::Written : Output::Failed;
    // The queue is emptied before the first answer, so the loop runs over a list of its own. A
    // drag cancelled during the writing refuses these requests even when the writer succeeded.
    for (const DataRequest& request : std::exchange(waiting_, {})) {
        if (output_ == Output::Written && !cancelled_) {
            wire_.answer(request, data());
            delivered_ = true;
        } else {
            wire_.answer(request, std::nullopt);
        }
    }
}

void Source::replaced() {
    // Does nothing after a drop; a drag still under way gets its Leave and its undelivered
    // callback here. Setting Failed below makes writer_finished() ignore the late result.
    cancel();
    for (const DataRequest& request : std::exchange(waiting_, {})) wire_.answer(request, std::nullopt);
    // A result the writer still sends belongs to nobody.
    if (output_ == Output::Writing) output_ = Output::Failed;
}

std::optional<std::string> Source::data() const {
    std::vector<std::filesystem::path> paths;
    paths.reserve(items_.size());
    for (const DragItem& item : items_) paths.push_back(item.path);
    return encode_uri_list(paths);
}

bool Proxy::message(const Message& message, std::optional<WindowId> ours) {
    if (!ours) return false;
    auto source = WindowId(message.data[0]);
    auto found = hovering_.find(*ours);
    // Guards against a second source: Leave, Drop and an accepting reply count only from the
    // source whose Enter was stored last for this window.
    bool from_source = found != hovering_.end() && found->second.source == source;
    switch (message.kind) {
        case Kind::Enter: {
            std::vector<long> types;
            // Bit 0 says that the source offers more than three types and lists them on a
            // property. Otherwise they are in words 2 to 4.
            if ((message.data[1] & 1) != 0) types = wire_.type_list(source);
            else types.assign(message.data.begin() + 2, message.data.end());
            bool uri_list = std::find(types.begin(), types.end(), wire_.uri_list_type()) != types.end();
            hovering_[*ours] = Hover{source, message.window, uri_list};
            return uri_list;
        }
        case Kind::Position: {
            // A refusal is answered too, with 2 instead of 3, since a source may hold back its
            // next position until a reply comes.
            bool accept = from_source && found->second.uri_list;
            // Bit 1: send positions all over the window, we have no rectangle to stay quiet in.
            wire_.send(source,
                       Message{Kind::Reply,
                               source,
                               {long(message.window), accept ? 3L : 2L, 0, 0, accept ? wire_.copy_action() : 0}});
            return false;
        }
        case Kind::Leave: {
            if (!from_source) return false;
            bool was = found->second.uri_list;
            hovering_.erase(found);
            return was;
        }
        case Kind::Drop: {
            bool usable = from_source && found->second.uri_list;
            if (from_source) hovering_.erase(found);
            if (!usable) {
                // An unusable drop still gets its Finished, so the source need not wait for it.
                // The result is true only if a hover entry was erased above.
                finish(message.window, source, false);
                return from_source;
            }
            // One drop's data at a time: an earlier one still unanswered is given up.
            if (awaited_) finish(awaited_->addressed, awaited_->source, false);
            // Both windows are kept: the paths go to ours, while Finished must name the window as
            // the source addressed it.
            awaited_ = Awaited{*ours, message.window, source};
            wire_.request_uri_list(Timestamp(message.data[2]));
            return true;
        }
        case Kind::Reply:
        case Kind::Finished: return false;
    }
    return false;
}

bool Proxy::selection_data(const std::optional<std::string>& data) {
    if (!awaited_) return false;
    // Cleared first, so one answer settles one drop. Refused data and a list without paths both
    // end as not accepted.
    Awaited drop = *std::exchange(awaited_, std::nullopt);
    std::vector<std::filesystem::path> paths = data ? decode_uri_list(*data) : std::vector<std::filesystem::path>{};
    finish(drop.addressed, drop.source, !paths.empty());
    if (paths.empty()) return false;
    auto& list = dropped_[drop.window];
    // Appended, so several drops before the next take() add up.
    list.insert(list.end(), paths.begin(), paths.end());
    return true;
}

void Proxy::finish(WindowId addressed, WindowId source, bool accepted) {
    wire_.send(
        source,
        Message{Kind::Finished, source, {long(addressed), accepted ? 1L : 0L, accepted ? wire_.copy_action() : 0}});
}

// hovering is 1 for a usable drag, not a number of files, and remains so on later calls until the
// hover entry goes. Dropped paths are moved out and erased, so they are handed over once.
Drops Proxy::take(WindowId window) {
    Drops drops;
    if (auto found = hovering_.find(window); found != hovering_.end() && found->second.uri_list) drops.hovering = 1;
    if (auto found = dropped_.find(window); found != dropped_.end()) {
        drops.dropped = std::move(found->second);
        dropped_.erase(found);
    }
    return drops;
}

}  // namespace osbridge::dragout::xdnd
