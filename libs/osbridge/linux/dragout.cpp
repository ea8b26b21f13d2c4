// Drags on X11: our own Xlib connection on the toolkit's display, with one input-only window that
// holds the pointer during a drag out and owns the drag selection, and one proxy window per window
// of ours that takes the drops meant for it. Everything is served on the main thread between frames;
// a thread only watches the connection and wakes the host.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "osbridge/dragout.hpp"
#include "osbridge/linux/xdnd.hpp"

namespace osbridge::dragout {

namespace {

using namespace xdnd;

// The largest text/uri-list we read from a drop's source.
constexpr long MAX_DROP_DATA = 16L << 20;
// Property lengths are asked for in 32-bit units, so this stands for 1024 atoms. Types past it are
// simply not read.
constexpr long MAX_TYPES = 1024;

// The fields stand in the order of the name list in connect(), which fills them by position. A new
// atom has to be added at the same place in both, and the array size there raised.
struct Atoms {
    Atom aware, proxy, selection, enter, position, status, leave, drop, finished, type_list, copy, uri_list, drop_data;
};

// Results of the writer's workers, which outlive a disconnect.
struct Results {
    // Guards both fields below: workers add results while the main thread swaps them out in
    // serve() and clears the wake call in disconnect().
    std::mutex mutex;
    std::vector<std::pair<uint64_t, std::expected<void, std::string>>> finished;
    // Empty once disconnected, so a worker that ends later finds nothing to call.
    std::function<void()> wake;
};

// The two wires hold a reference to the link and the link holds both wires by value, so the name
// has to be known before its definition.
struct Link;

// Carries what a drag out needs from X: finding the window under the pointer, sending it messages,
// answering selection requests and giving the pointer back. It keeps no state of its own and works
// on the link's.
class SourceLink final : public SourceWire {
public:
    explicit SourceLink(Link& link) : link_(link) {}
    long uri_list_type() const override;
    long copy_action() const override;
    WindowId own_window() const override;
    void send(WindowId to, const Message& message) override;
    std::optional<Target> target_at(int root_x, int root_y) override;
    // Empty data means a refusal, which is still sent so that the asking program gets a reply.
    void answer(const DataRequest& request, const std::optional<std::string>& data) override;
    void start_writer(uint64_t generation, PromiseWriter writer, size_t items) override;
    void finish_pointer() override;

private:
    Link& link_;
};

// The other direction: carries the replies to programs that drag onto our windows, and asks them
// for their types and data.
class ProxyLink final : public ProxyWire {
public:
    explicit ProxyLink(Link& link) : link_(link) {}
    long uri_list_type() const override;
    long copy_action() const override;
    WindowId own_window() const override;
    void send(WindowId to, const Message& message) override;
    std::vector<long> type_list(WindowId source) override;
    void request_uri_list(Timestamp time) override;

private:
    Link& link_;
};

// All state of one connection. Everything here belongs to the main thread except what the watcher
// uses: the display's descriptor, the stop pipe, the wake call and the served flag with its mutex
// and condition.
struct Link {
    Connection connection;
    Display* display = nullptr;
    Display* toolkit = nullptr;
    Window root = 0;
    Window source_window = 0;  // grabs the pointer during our drags, owns the selection, asks for drops' data
    Atoms atoms{};
    std::thread::id main_thread;
    // This map and the next are inverses of each other. add_window() and remove_window() change
    // both together.
    std::map<Window, Window> proxies;   // proxy window -> our window
    std::map<Window, Window> proxy_of;  // our window -> its proxy window
    SourceLink source_link{*this};
    ProxyLink proxy_link{*this};
    std::unique_ptr<Source> source;
    // Raised by one for each drag that starts, and handed along with a writer's result so that a
    // late result can be told from one of the current drag.
    uint64_t generation = 0;
    Window drag_window = 0;  // the window the latest drag started in
    Proxy proxy{proxy_link};
    // Shared with the writer threads, which hold their own reference and never touch the link
    // itself.
    std::shared_ptr<Results> results = std::make_shared<Results>();

    // The watcher: wakes the host when the connection has something, then waits until it was served.
    std::thread watcher;
    int stop_pipe[2] = {-1, -1};
    std::mutex mutex;
    std::condition_variable served_cv;
    // True while the watcher may poll. The watcher clears it before waking the host, and serve()
    // sets it once the connection has been read.
    bool served = true;

    // Covers the grab window, the proxies and the windows they stand for, so a drag out finds no
    // target in this program.
    bool ours(Window window) const {
        return window == source_window || proxies.contains(window) || proxy_of.contains(window);
    }
    std::optional<long> cardinal(Window window, Atom property, Atom type) const;
    Atom message_type(Kind kind) const;
    bool handle(XEvent& event);
    void watch();
};

std::unique_ptr<Link> link;

long SourceLink::uri_list_type() const { return long(link_.atoms.uri_list); }
long SourceLink::copy_action() const { return long(link_.atoms.copy); }
WindowId SourceLink::own_window() const { return link_.source_window; }
long ProxyLink::uri_list_type() const { return long(link_.atoms.uri_list); }
long ProxyLink::copy_action() const { return long(link_.atoms.copy); }
WindowId ProxyLink::own_window() const { return link_.source_window; }

// The inverse of kind_of(): the two must name the same atom for each kind, or we would send
// messages that we could not read ourselves.
Atom Link::message_type(Kind kind) const {
    switch (kind) {
        case Kind::Enter: return atoms.enter;
        case Kind::Position: return atoms.position;
        case Kind::Reply: return atoms.status;
        case Kind::Leave: return atoms.leave;
        case Kind::Drop: return atoms.drop;
        case Kind::Finished: return atoms.finished;
    }
    return None;
}

// The receiver and the window named inside the event are separate, because a message for a proxied
// window is delivered to the proxy but still names the real window. With an empty event mask the
// server hands the event to the client that created the receiving window.
void send_message(Link& link, WindowId to, const Message& message) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = link.display;
    event.xclient.window = message.window;
    event.xclient.message_type = link.message_type(message.kind);
    event.xclient.format = 32;
    for (size_t i = 0; i < 5; ++i) event.xclient.data.l[i] = message.data[i];
    XSendEvent(link.display, to, False, NoEventMask, &event);
}

void SourceLink::send(WindowId to, const Message& message) { send_message(link_, to, message); }
void ProxyLink::send(WindowId to, const Message& message) { send_message(link_, to, message); }

// The first value of a 32-bit property; none when the window has no such property (or is gone).
std::optional<long> Link::cardinal(Window window, Atom property, Atom type) const {
    // A missing property is still reported as Success, with a type of None, and a property of
    // another type comes back with its real type. That is why the type, format and count are
    // checked before the value is read.
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actual, &format, &count, &after, &data) !=
            Success ||
        data == nullptr)
        return std::nullopt;
    std::optional<long> value;
    // Xlib hands out 32-bit items as an array of long, even where long has 64 bits, so the cast is
    // to long and not to a 32-bit type.
    if (actual == type && format == 32 && count == 1) value = reinterpret_cast<long*>(data)[0];
    XFree(data);
    return value;
}

// Walks down from the root one child at a time and remembers the last window that announces drop
// support, then looks for a proxy. With a frame that announces nothing and a client window inside
// it that announces version 5, the client is found with version 5.
std::optional<Target> SourceLink::target_at(int root_x, int root_y) {
    Link& l = link_;
    std::optional<Target> found;
    Window window = l.root;
    // Down the stack of windows under the pointer; the deepest that takes drops is the target.
    for (int depth = 0; depth < 64; ++depth) {
        Window child = None;
        int x = 0, y = 0;
        // Translating the pointer's root position into a window also reports which child lies
        // under it. No child means the bottom is reached, and a failed call means the window is
        // gone or on another screen.
        if (!XTranslateCoordinates(l.display, l.root, window, root_x, root_y, &x, &y, &child) || child == None) break;
        window = child;
        // Nothing of ours takes our own drags.
        if (l.ours(window)) return std::nullopt;
        if (auto version = l.cardinal(window, l.atoms.aware, XA_ATOM)) found = Target{window, window, int(*version)};
    }
    if (!found) return std::nullopt;
    // A proxy counts only when it names itself.
    if (auto proxy = l.cardinal(found->window, l.atoms.proxy, XA_WINDOW)) {
        // A window may still name a proxy whose program has ended. Its id then names no window, or
        // a window without the matching property, and the drop goes to the window itself.
        if (l.cardinal(Window(*proxy), l.atoms.proxy, XA_WINDOW) == proxy) {
            if (l.ours(Window(*proxy))) return std::nullopt;
            found->deliver_to = Window(*proxy);
            // Messages go to the proxy, so the version it announces replaces the window's own.
            // Without one the window's version stands.
            if (auto version = l.cardinal(found->deliver_to, l.atoms.aware, XA_ATOM)) found->version = int(*version);
        }
    }
    if (found->version < OLDEST_VERSION) return std::nullopt;
    return found;
}

// Writes the data into the requestor's property first and sends the notice after it, since the
// requestor reads the property as soon as the notice arrives. A notice that still carries None as
// its property tells it that the request was refused.
void SourceLink::answer(const DataRequest& request, const std::optional<std::string>& data) {
    Link& l = link_;
    XEvent event{};
    event.xselection.type = SelectionNotify;
    event.xselection.display = l.display;
    event.xselection.requestor = request.requestor;
    event.xselection.selection = l.atoms.selection;
    event.xselection.target = request.target;
    event.xselection.time = request.time;
    event.xselection.property = None;
    // Larger lists would need the incremental transfer; no drag of ours comes near it.
    if (data && long(data->size()) < XMaxRequestSize(l.display) * 2) {
        XChangeProperty(l.display, request.requestor, request.property, l.atoms.uri_list, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data->data()), int(data->size()));
        event.xselection.property = request.property;
    }
    XSendEvent(l.display, request.requestor, False, NoEventMask, &event);
}

// Runs the writer on a thread of its own, one item per call, and stops at the first failure, which
// becomes the result of the whole drag. The thread is detached and captures no link, so it may
// outlive the connection.
void SourceLink::start_writer(uint64_t generation, PromiseWriter writer, size_t items) {
    std::thread([results = link_.results, generation, writer = std::move(writer), items] {
        std::expected<void, std::string> result;
        try {
            for (size_t item = 0; item < items && result; ++item) result = (*writer)(std::span(&item, 1));
        } catch (const std::exception& error) {
            result = std::unexpected(error.what());
        }
        std::function<void()> wake;
        {
            std::lock_guard lock(results->mutex);
            results->finished.emplace_back(generation, std::move(result));
            // The call is copied under the lock and made after it is released, so a host that
            // turns straight to the results does not meet a held mutex.
            wake = results->wake;
        }
        if (wake) wake();
    }).detach();
}

// Ends our grabs and then sends the toolkit a made-up release of the left button. The real one
// went to our grab window, so without this the toolkit would go on believing that the button is
// down.
void SourceLink::finish_pointer() {
    Link& l = link_;
    XUngrabPointer(l.display, CurrentTime);
    XUngrabKeyboard(l.display, CurrentTime);
    // Zero once the window the drag began in has been removed; nobody is left to tell.
    if (l.drag_window == 0) return;
    Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(l.display, l.drag_window, &root, &child, &root_x, &root_y, &x, &y, &mask)) return;
    XEvent event{};
    event.xbutton.type = ButtonRelease;
    event.xbutton.display = l.display;
    event.xbutton.window = l.drag_window;
    event.xbutton.root = root;
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = root_x;
    event.xbutton.y_root = root_y;
    // The state field describes the buttons just before the event, so the left button still counts
    // as held in its own release.
    event.xbutton.state = Button1Mask;
    event.xbutton.button = Button1;
    event.xbutton.same_screen = True;
    XSendEvent(l.display, l.drag_window, False, ButtonReleaseMask, &event);
}

// Reads the full list of types a source keeps as a property on its own window. A vanished window,
// a missing property or one of another type all give an empty list.
std::vector<long> ProxyLink::type_list(WindowId source) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> types;
    if (XGetWindowProperty(link_.display, source, link_.atoms.type_list, 0, MAX_TYPES, False, XA_ATOM, &actual, &format,
                           &count, &after, &data) != Success ||
        data == nullptr)
        return types;
    if (actual == XA_ATOM && format == 32)
        types.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
    return types;
}

// Only asks. The answer comes later as a SelectionNotify event, which handle() passes on through
// read_drop_data().
void ProxyLink::request_uri_list(Timestamp time) {
    XConvertSelection(link_.display, link_.atoms.selection, link_.atoms.uri_list, link_.atoms.drop_data,
                      link_.source_window, time);
}

// Gives nothing when the source refused, which it shows by a property of None, or when the
// property cannot be read as plain bytes.
std::optional<std::string> read_drop_data(Link& l, const XSelectionEvent& event) {
    if (event.property == None) return std::nullopt;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is again in units of four bytes, hence the division. Passing True removes the
    // property once it has been read to its end, so the data does not stay on our window.
    if (XGetWindowProperty(l.display, l.source_window, event.property, 0, MAX_DROP_DATA / 4, True, AnyPropertyType,
                           &actual, &format, &count, &after, &data) != Success ||
        data == nullptr)
        return std::nullopt;
    std::optional<std::string> text;
    // Data cut off at our limit is refused whole rather than read as fewer files.
    if (format == 8 && after == 0) text.emplace(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return text;
}

std::optional<Kind> kind_of(const Atoms& atoms, Atom type) {
    if (type == atoms.enter) return Kind::Enter;
    if (type == atoms.position) return Kind::Position;
    if (type == atoms.status) return Kind::Reply;
    if (type == atoms.leave) return Kind::Leave;
    if (type == atoms.drop) return Kind::Drop;
    if (type == atoms.finished) return Kind::Finished;
    return std::nullopt;
}

// Routes one event to the drag out or to the drops, and returns true when the host has something
// new to show. Pointer motion and replies to our own drag return false.
bool Link::handle(XEvent& event) {
    switch (event.type) {
        case MotionNotify:
            if (source) source->motion(event.xmotion.x_root, event.xmotion.y_root, event.xmotion.time);
            return false;
        case ButtonRelease:
            // Other buttons, and releases after the drag has ended, are ignored.
            if (source && event.xbutton.button == Button1 && source->dragging()) {
                source->release(event.xbutton.time);
                return true;
            }
            return false;
        case KeyPress:
            // Index 0 looks up the key without modifiers, so Escape cancels with Shift held too.
            // The key reaches us because begin_drag() grabs the keyboard.
            if (source && source->dragging() && XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                source->cancel();
                return true;
            }
            return false;
        case ClientMessage: {
            if (event.xclient.format != 32) return false;
            std::optional<Kind> kind = kind_of(atoms, event.xclient.message_type);
            if (!kind) return false;
            Message message{*kind, event.xclient.window, {}};
            for (size_t i = 0; i < 5; ++i) message.data[i] = event.xclient.data.l[i];
            // These two kinds are answers from a target to our own drag. The other four come from
            // a foreign source and go to the proxy.
            if (*kind == Kind::Reply || *kind == Kind::Finished) {
                if (source) source->message(message);
                return false;
            }
            // The event may name either the proxy or the real window, and both lead to our window.
            // It stays empty when the event names neither.
            std::optional<WindowId> window;
            if (auto found = proxies.find(event.xclient.window); found != proxies.end()) window = found->second;
            else if (proxy_of.contains(event.xclient.window)) window = event.xclient.window;
            return proxy.message(message, window);
        }
        case SelectionRequest: {
            const XSelectionRequestEvent& asked = event.xselectionrequest;
            DataRequest request{.requestor = asked.requestor,
                                .property = asked.property == None ? asked.target : asked.property,
                                .target = asked.target,
                                .uri_list = asked.target == atoms.uri_list,
                                .time = asked.time};
            if (asked.selection == atoms.selection && source) source->selection_request(request);
            else source_link.answer(request, std::nullopt);
            return false;
        }
        case SelectionNotify:
            if (event.xselection.selection != atoms.selection) return false;
            return proxy.selection_data(read_drop_data(*this, event.xselection));
        default: return false;
    }
}

// Runs on the watcher's thread and reads no events itself, only polls the descriptor. The data
// stays unread until serve() runs, so polling again before that would return at once and spin.
void Link::watch() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        {
            std::unique_lock lock(mutex);
            // Cleared before the wake call, not after it: a host that serves quickly would
            // otherwise have its true overwritten, and the watcher would wait with nobody left to
            // wake it.
            served = false;
        }
        connection.wake();
        std::unique_lock lock(mutex);
        served_cv.wait(lock, [&] { return served; });
    }
}

// Errors of our connection (a window that went away while we asked about it) are expected; those
// of the toolkit's connection go to the handler that was there before.
XErrorHandler previous_handler = nullptr;
// Xlib keeps one error handler for the whole process, so the display tells whose error it is.
// Xlib's default handler would end the program.
int on_error(Display* display, XErrorEvent* error) {
    if (link && display == link->display) return 0;
    return previous_handler ? previous_handler(display, error) : 0;
}

}  // namespace

// Call it on the main thread: that thread is recorded here and begin_drag() accepts no other.
// Returns false when a link exists already, when no display is given or when the second connection
// or the pipe cannot be opened.
bool connect(Connection connection) {
    if (link || connection.display == nullptr) return false;
    auto* toolkit = static_cast<Display*>(connection.display);
    Display* display = XOpenDisplay(DisplayString(toolkit));
    if (display == nullptr) return false;
    auto made = std::make_unique<Link>();
    made->connection = std::move(connection);
    made->display = display;
    made->toolkit = toolkit;
    made->root = DefaultRootWindow(display);
    made->main_thread = std::this_thread::get_id();
    const char* names[] = {"XdndAware",      "XdndProxy",     "XdndSelection",   "XdndEnter",    "XdndPosition",
                           "XdndStatus",     "XdndLeave",     "XdndDrop",        "XdndFinished", "XdndTypeList",
                           "XdndActionCopy", "text/uri-list", "ZARNIK_DROP_DATA"};
    Atom atoms[13];
    // False asks the server to create the names it does not know yet, so each atom is valid
    // afterwards.
    XInternAtoms(display, const_cast<char**>(names), 13, False, atoms);
    made->atoms = Atoms{atoms[0], atoms[1], atoms[2], atoms[3],  atoms[4],  atoms[5], atoms[6],
                        atoms[7], atoms[8], atoms[9], atoms[10], atoms[11], atoms[12]};
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    // Off screen and mapped: a grab needs a viewable window, and the pointer is never over it.
    made->source_window = XCreateWindow(display, made->root, -100, -100, 1, 1, 0, CopyFromParent, InputOnly,
                                        CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(display, made->source_window);
    XFlush(display);
    if (pipe(made->stop_pipe) != 0) {
        XCloseDisplay(display);
        return false;
    }
    previous_handler = XSetErrorHandler(on_error);
    made->results->wake = made->connection.wake;
    link = std::move(made);
    // Started last, as the thread uses the display, the pipe and the wake call from its first
    // moment.
    link->watcher = std::thread([l = link.get()] { l->watch(); });
    return true;
}

void disconnect() {
    if (!link) return;
    if (write(link->stop_pipe[1], "x", 1) < 0) {
        // The watcher then stays in its poll; the process is ending anyway.
    }
    {
        std::lock_guard lock(link->mutex);
        link->served = true;
    }
    link->served_cv.notify_all();
    link->watcher.join();
    {
        std::lock_guard lock(link->results->mutex);
        link->results->wake = nullptr;
    }
    // The descriptors are closed only after the join, because the watcher polls them.
    close(link->stop_pipe[0]);
    close(link->stop_pipe[1]);
    // The link still exists here, so on_error() goes on swallowing this connection's errors while
    // it closes.
    XCloseDisplay(link->display);
    link.reset();
}

// Makes a proxy for one of our windows and points the window at it, so that other programs send
// their drop messages to our connection instead of the toolkit's. A window that already has a
// proxy is left as it is.
void add_window(unsigned long window) {
    if (!link || link->proxy_of.contains(window)) return;
    Display* d = link->display;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window proxy = XCreateWindow(d, link->root, -100, -100, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                 CWOverrideRedirect, &attributes);
    long version = VERSION;
    long self = long(proxy);
    XChangeProperty(d, proxy, link->atoms.aware, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&version), 1);
    // The proxy names itself, which is how a source checks that it is alive; target_at() makes the
    // same check on others.
    XChangeProperty(d, proxy, link->atoms.proxy, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&self), 1);
    // Set last, when the proxy already carries its own properties, so a source that follows the
    // link finds it complete.
    XChangeProperty(d, window, link->atoms.proxy, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&self), 1);
    XFlush(d);
    link->proxies[proxy] = window;
    link->proxy_of[window] = proxy;
}

void remove_window(unsigned long window) {
    if (!link) return;
    auto found = link->proxy_of.find(window);
    if (found == link->proxy_of.end()) return;
    XDestroyWindow(link->display, found->second);
    XFlush(link->display);
    // The proxy's id is read from the entry that the next line erases, so this order matters.
    link->proxies.erase(found->second);
    link->proxy_of.erase(found);
    // Takes out what still waits for this window and drops it, as no one will ask for it again.
    link->proxy.take(window);
    if (link->drag_window == window) link->drag_window = 0;
}

// To be called on the main thread after each wake. It handles the waiting events, then the
// writers' results, and releases the watcher at the end. Returns true when the host should look
// again.
bool serve() {
    if (!link) return false;
    bool changed = false;
    while (XPending(link->display) > 0) {
        XEvent event;
        XNextEvent(link->display, &event);
        // The event is handled first in the expression: with the operands swapped, events after
        // the first change would be skipped.
        changed = link->handle(event) || changed;
    }
    std::vector<std::pair<uint64_t, std::expected<void, std::string>>> finished;
    {
        std::lock_guard lock(link->results->mutex);
        // Swapped out so that the lock is not held while the source works through the results.
        finished.swap(link->results->finished);
    }
    for (auto& [generation, result] : finished) {
        if (link->source) link->source->writer_finished(generation, std::move(result));
        changed = true;
    }
    // Handling results may have queued requests, and they must go out before the host turns to
    // other work.
    XFlush(link->display);
    {
        std::lock_guard lock(link->mutex);
        link->served = true;
    }
    link->served_cv.notify_all();
    return changed;
}

Drops take_drops(unsigned long window) {
    if (!link) return {};
    return link->proxy.take(window);
}

// Checks everything that can be refused first, then takes the pointer over from the toolkit,
// claims the selection and creates the source. An empty list is no error and leaves any earlier
// drag alone.
std::expected<Began, std::string> begin_drag(std::vector<DragItem> items, PromiseWriter writer, DragOptions options) {
    if (items.empty()) return Began::NothingToDrag;
    if (!link) return std::unexpected("No active window");
    if (std::this_thread::get_id() != link->main_thread)
        return std::unexpected("Dragging must start on the main thread");
    std::optional<unsigned long> focused = link->connection.focused ? link->connection.focused() : std::nullopt;
    if (!focused) return std::unexpected("No active window");
    // The previous drag's answers still waiting go now: the selection is about to hold other items.
    if (link->source) link->source->replaced();
    Display* d = link->display;
    // The toolkit holds the pointer since the button went down; ours takes it over.
    XUngrabPointer(link->toolkit, CurrentTime);
    // The two connections are separate queues to the server. Waiting here makes sure that the
    // toolkit's grab is gone before ours is asked for, which would otherwise fail as already
    // grabbed.
    XSync(link->toolkit, False);
    // With owner events off, all pointer events are reported to our grab window, wherever the
    // pointer is.
    if (XGrabPointer(d, link->source_window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                     GrabModeAsync, GrabModeAsync, None, None, CurrentTime) != GrabSuccess)
        return std::unexpected("No mouse event to start dragging from");
    XGrabKeyboard(d, link->source_window, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XSetSelectionOwner(d, link->atoms.selection, link->source_window, CurrentTime);
    // Remembered so that finish_pointer() can send the release to the window where the button went
    // down.
    link->drag_window = *focused;
    link->source = std::make_unique<Source>(link->source_link, std::move(items), std::move(writer), std::move(options),
                                            ++link->generation);
    Window root = None, child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned int mask = 0;
    // The pointer may rest over a target already, and no motion event would come until it moves,
    // so the source gets the present position at once.
    if (XQueryPointer(d, link->root, &root, &child, &root_x, &root_y, &x, &y, &mask))
        link->source->motion(root_x, root_y, CurrentTime);
    XFlush(d);
    return Began::Started;
}

bool drag_in_progress() { return link && link->source && link->source->dragging(); }
// Separate from dragging, since the writer's thread can still be at work after the pointer has
// been let go.
bool writing_in_progress() { return link && link->source && link->source->writing(); }

}  // namespace osbridge::dragout
