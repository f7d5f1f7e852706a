#include "x11_clipboard.hpp"

#include "terminal_stop.hpp"
#include "x11_errors.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace kelo::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// Larger forms go out in INCR chunks of this size.
constexpr std::size_t kChunkBytes = 256 * 1024;
// The longest an incoming INCR transfer may take, however steadily it goes.
constexpr std::chrono::seconds kTransferLimit{30};
// A reader that stops asking for chunks this long has given up its transfer.
constexpr std::chrono::seconds kTransferIdle{10};
// How long an ownership change may take to be confirmed by the server.
constexpr auto kOwnershipLimit = std::chrono::milliseconds(1000);
// How long a transfer under way may hold up a stop of the process.
constexpr auto kTransferBeforeStop = std::chrono::milliseconds(1000);

// Waits until the connection has input or the deadline passes.
bool wait_readable(Display* display, Clock::time_point deadline, int extra_fd = -1) {
  if (XPending(display) > 0) return true;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {extra_fd, POLLIN, 0}};
  const int n = poll(fds, extra_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
  return n > 0;
}

Window make_window(Display* display) {
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(display, window, PropertyChangeMask);
  return window;
}

struct Atoms {
  Atom selection, targets, timestamp, incr, utf8, property, multiple;
  Atoms(Display* d, const char* selection_name)
      : selection(XInternAtom(d, selection_name, False)),
        targets(XInternAtom(d, "TARGETS", False)),
        timestamp(XInternAtom(d, "TIMESTAMP", False)),
        incr(XInternAtom(d, "INCR", False)),
        utf8(XInternAtom(d, "UTF8_STRING", False)),
        property(XInternAtom(d, "KELO_SELECTION", False)),
        multiple(XInternAtom(d, "MULTIPLE", False)) {}
};

// One INCR transfer we serve to a requestor.
struct OutgoingTransfer {
  Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<const Bytes> data;
  std::size_t offset = 0;
  bool finished = false;  // the zero-length end chunk was sent
  Clock::time_point touched = Clock::now();
};

}  // namespace

struct X11Clipboard::Impl {
  Display* serve = nullptr;
  Display* reader = nullptr;
  Window serve_window = 0;
  Window read_window = 0;
  std::unique_ptr<Atoms> atoms;
  int xfixes_event_base = 0;
  int wake_fd = -1;
  std::thread server;
  std::atomic<bool> stopping{false};
  std::atomic<std::uint64_t> seq{1};
  std::atomic<bool> owning{false};
  std::atomic<std::uint64_t> served{0};

  // What we offer while we own the selection; swapped whole.
  std::mutex items_mutex;
  std::shared_ptr<const std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>>> items;
  void set_items(std::shared_ptr<const std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>>> next) {
    std::lock_guard lock(items_mutex);
    items = std::move(next);
  }

  // Ownership requests handed to the serving thread.
  using Offered = std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>>;
  struct Request {
    bool clear = false;
    std::optional<std::uint64_t> held_seq;  // a clear of only the content this number counted
    std::shared_ptr<const Offered> items;
    std::optional<std::uint64_t> result;
    bool done = false;
    Clock::time_point deadline;
  };
  std::mutex request_mutex;
  std::condition_variable request_done;
  std::deque<std::shared_ptr<Request>> queued;
  std::shared_ptr<Request> waiting;  // set, waiting for the server's notice

  // Work of another thread that needs the serving connection (let_go, take_back).
  struct Task {
    std::function<void()> work;
    bool done = false;
  };
  std::deque<std::shared_ptr<Task>> tasks;  // under request_mutex

  // The sequence number of what the selection holds and the server time at
  // which its owner (we or another client) took the selection, from the
  // XFixes notice (the serving thread's own). The content found at start
  // came with no notice: its time is unknown. 0: no owner.
  std::uint64_t held_seq = 1;
  Time held_time = CurrentTime;

  // What we owned when the process was about to stop, given up until it
  // goes on; the serving thread's. Its give-up and its taking back name
  // our own server time and leave `seq` alone.
  struct Lent {
    std::shared_ptr<const Offered> items;
    Time time = CurrentTime;
    std::uint64_t seq = 0;
    bool given = false;  // the server's notice of the give-up came
  };
  std::optional<Lent> lent;
  bool stopping_process = false;  // from let_go to take_back: writes wait

  std::mutex read_mutex;  // one reader at a time on `reader`
  std::vector<OutgoingTransfer> transfers;

  ~Impl() {
    if (server.joinable()) {
      stopping = true;
      wake();
      server.join();
    }
    if (wake_fd >= 0) close(wake_fd);
    for (Display* d : {serve, reader}) {
      if (d) {
        unregister_display(d);
        XCloseDisplay(d);
      }
    }
  }

  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd, &one, sizeof one);
  }

  // Hands the request to the serving thread and waits for its outcome.
  std::optional<std::uint64_t> submit(std::shared_ptr<Request> request) {
    std::unique_lock lock(request_mutex);
    queued.push_back(request);
    wake();
    request_done.wait(lock, [&] { return request->done; });
    return request->result;
  }

  // Runs `work` on the serving thread and waits for it.
  void run_on_server(std::function<void()> work) {
    auto task = std::make_shared<Task>(Task{std::move(work)});
    std::unique_lock lock(request_mutex);
    tasks.push_back(task);
    wake();
    request_done.wait(lock, [&] { return task->done; });
  }

  void run_tasks() {
    std::deque<std::shared_ptr<Task>> ready;
    {
      std::lock_guard lock(request_mutex);
      ready.swap(tasks);
    }
    for (const auto& task : ready) {
      task->work();
      std::lock_guard lock(request_mutex);
      task->done = true;
      request_done.notify_all();
    }
  }

  void finish(const std::shared_ptr<Request>& request, std::optional<std::uint64_t> result) {
    std::lock_guard lock(request_mutex);
    request->result = result;
    request->done = true;
    request_done.notify_all();
  }

  // ---- the serving thread ----

  void run() {
    while (!stopping) {
      drain_events();
      run_tasks();
      start_queued_request();
      drain_events();
      expire_waiting_request();
      drop_idle_transfers();
      if (stopping) break;
      pollfd fds[2] = {{ConnectionNumber(serve), POLLIN, 0}, {wake_fd, POLLIN, 0}};
      const bool has_waiting = static_cast<bool>(waiting_request());
      poll(fds, 2, has_waiting ? 50 : 1000);
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(wake_fd, &count, sizeof count);
      }
    }
  }

  void drain_events() {
    while (XPending(serve) > 0) {
      XEvent event;
      XNextEvent(serve, &event);
      handle(event);
    }
  }

  std::shared_ptr<Request> waiting_request() {
    std::lock_guard lock(request_mutex);
    return waiting;
  }

  void start_queued_request() {
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(request_mutex);
      if (waiting || queued.empty()) return;
      if (stopping_process && !queued.front()->clear) return;  // a write waits until the process goes on
      request = queued.front();
      queued.pop_front();
      waiting = request;
    }
    if (lent && request->held_seq == lent->seq) {
      // Given up for good: what the stop lent out is not taken back.
      lent.reset();
      held_seq = 0;
      take_waiting();
      finish(request, seq.fetch_add(1) + 1);
      return;
    }
    if (request->clear && !request->held_seq) lent.reset();
    Time time = CurrentTime;
    if (request->held_seq) {
      if (*request->held_seq == 0 || *request->held_seq != held_seq) {
        take_waiting();
        finish(request, std::nullopt);
        return;
      }
      time = held_time;
    }
    request->deadline = Clock::now() + kOwnershipLimit;
    set_items(request->clear ? nullptr : request->items);
    XSetSelectionOwner(serve, atoms->selection, request->clear ? None : serve_window, time);
    XFlush(serve);
    // A give-up the server ignored leaves another client's selection: no notice follows.
    const bool refused = request->clear ? request->held_seq && XGetSelectionOwner(serve, atoms->selection) != None
                                        : XGetSelectionOwner(serve, atoms->selection) != serve_window;
    if (refused) {
      take_waiting();
      finish(request, std::nullopt);
    }
  }

  // The give-up or the taking back of what a stop lent out; any other
  // change ends the loan.
  bool lent_changed(const XFixesSelectionNotifyEvent& notice) {
    if (!lent) return false;
    if (notice.selection_timestamp == lent->time) {
      if (!lent->given && notice.owner == None) {
        lent->given = true;
        owning = false;
        return true;
      }
      if (lent->given && notice.owner == serve_window) {
        owning = true;
        held_seq = lent->seq;
        lent.reset();
        return true;
      }
    }
    lent.reset();
    return false;
  }

  // Before the process stops: see X11Clipboard::let_go.
  void let_go() {
    XSync(serve, False);
    drain_events();  // the requests that came before, and the notice of a write under way
    stopping_process = true;
    if (owning && held_seq != 0) {
      lent = Lent{current_items(), held_time, held_seq};
      XSetSelectionOwner(serve, atoms->selection, None, held_time);
      XSync(serve, False);
      // The requests queued before the give-up are answered with what we held.
      drain_events();
      if (lent && !lent->given) lent.reset();  // refused: another client took the selection since
    }
    const auto until = Clock::now() + kTransferBeforeStop;
    while (!transfers.empty() && wait_readable(serve, until)) drain_events();
  }

  // Once the process goes on: see X11Clipboard::take_back.
  void take_back() {
    XSync(serve, False);
    drain_events();  // a change made while stopped ends the loan
    if (lent) {
      set_items(lent->items);
      XSetSelectionOwner(serve, atoms->selection, serve_window, lent->time);
      XSync(serve, False);
      drain_events();
      if (!owning) set_items(nullptr);
    }
    lent.reset();
    stopping_process = false;
  }

  std::shared_ptr<Request> take_waiting() {
    std::lock_guard lock(request_mutex);
    auto request = std::move(waiting);
    waiting.reset();
    return request;
  }

  void expire_waiting_request() {
    auto request = waiting_request();
    if (request && Clock::now() > request->deadline) finish(take_waiting(), std::nullopt);
  }

  void handle(XEvent& event) {
    if (event.type == xfixes_event_base + XFixesSelectionNotify) {
      const auto& notice = reinterpret_cast<XFixesSelectionNotifyEvent&>(event);
      if (notice.selection != atoms->selection) return;
      if (lent_changed(notice)) return;
      const std::uint64_t now_seq = seq.fetch_add(1) + 1;
      const bool ours = notice.owner == serve_window;
      owning = ours;
      held_seq = notice.owner == None ? 0 : now_seq;
      held_time = notice.selection_timestamp;
      auto request = waiting_request();
      if (request && (request->clear ? notice.owner == None : ours)) finish(take_waiting(), now_seq);
      return;
    }
    switch (event.type) {
      case SelectionRequest: answer(event.xselectionrequest); break;
      case SelectionClear:
        // A late notice of an older loss must not drop what a newer write offers.
        if (event.xselectionclear.selection == atoms->selection &&
            XGetSelectionOwner(serve, atoms->selection) != serve_window) {
          owning = false;
          set_items(nullptr);
        }
        break;
      case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
        break;
      default: break;
    }
  }

  std::shared_ptr<const Offered> current_items() {
    std::lock_guard lock(items_mutex);
    return items;
  }

  void answer(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request.display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    const auto offered = current_items();
    if (request.selection == atoms->selection && owning && offered) {
      if (request.target == atoms->targets) {
        std::vector<long> list{static_cast<long>(atoms->targets), static_cast<long>(atoms->timestamp)};
        for (const auto& [name, bytes] : *offered) list.push_back(static_cast<long>(XInternAtom(serve, name.c_str(), False)));
        XChangeProperty(serve, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.xselection.property = property;
      } else if (request.target == atoms->timestamp) {
        const long time = static_cast<long>(CurrentTime);
        XChangeProperty(serve, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&time), 1);
        reply.xselection.property = property;
      } else {
        for (const auto& [name, bytes] : *offered) {
          if (XInternAtom(serve, name.c_str(), True) != request.target) continue;
          send_item(request.requestor, property, request.target, bytes);
          reply.xselection.property = property;
          served.fetch_add(1);
          break;
        }
      }
    }
    XSendEvent(serve, request.requestor, False, NoEventMask, &reply);
    XFlush(serve);
  }

  void send_item(Window requestor, Atom property, Atom type, const std::shared_ptr<const Bytes>& bytes) {
    if (bytes->size() <= kChunkBytes) {
      XChangeProperty(serve, requestor, property, type, 8, PropModeReplace, bytes->data(),
                      static_cast<int>(bytes->size()));
      return;
    }
    XSelectInput(serve, requestor, PropertyChangeMask);
    const long size = static_cast<long>(bytes->size());
    XChangeProperty(serve, requestor, property, atoms->incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    std::erase_if(transfers, [&](const OutgoingTransfer& t) { return t.requestor == requestor && t.property == property; });
    transfers.push_back({requestor, property, type, bytes});
  }

  // A reader killed or capped part-way never deletes the property again; its
  // data must not stay in memory until the process ends.
  void drop_idle_transfers() {
    const auto now = Clock::now();
    std::erase_if(transfers, [&](const OutgoingTransfer& t) { return now - t.touched > kTransferIdle; });
  }

  void continue_transfer(const XPropertyEvent& event) {
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      if (it->finished) {
        transfers.erase(it);
        return;
      }
      const std::size_t n = std::min(kChunkBytes, it->data->size() - it->offset);
      XChangeProperty(serve, it->requestor, it->property, it->type, 8, PropModeReplace,
                      it->data->data() + it->offset, static_cast<int>(n));
      it->offset += n;
      it->finished = n == 0;
      it->touched = Clock::now();
      XFlush(serve);
      return;
    }
  }

  // ---- reading, on the caller's thread ----

  // The next event of the reading connection, or nothing at the deadline.
  bool next_read_event(XEvent& event, Clock::time_point deadline) {
    while (XPending(reader) == 0) {
      if (!wait_readable(reader, deadline)) return false;
    }
    XNextEvent(reader, &event);
    return true;
  }

  // Asks the owner to convert; the answer's property or None.
  std::optional<Atom> convert(Atom target, Clock::time_point deadline) {
    XDeleteProperty(reader, read_window, atoms->property);
    XSync(reader, True);  // drop whatever older requests left queued
    XConvertSelection(reader, atoms->selection, target, atoms->property, read_window, CurrentTime);
    XFlush(reader);
    XEvent event;
    while (next_read_event(event, deadline)) {
      if (event.type == SelectionNotify && event.xselection.requestor == read_window &&
          event.xselection.target == target) {
        return event.xselection.property;
      }
    }
    return std::nullopt;
  }

  // Appends the whole property to `out` and deletes it. `out` never grows
  // past `cap` bytes: the size is checked before anything is copied (also
  // against an owner that changes the property between the two reads).
  // Format-32 items come as native longs, and only where `items32` allows.
  ReadStatus read_property(Atom property, std::size_t cap, bool items32, Bytes& out, Atom& type, int& format) {
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(reader, read_window, property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
      return ReadStatus::Failed;
    }
    if (data) XFree(data);
    const auto refuse = [&](ReadStatus status) {
      XDeleteProperty(reader, read_window, property);
      return status;
    };
    if (format == 32 && !items32) return refuse(ReadStatus::Failed);
    // What the items take here: a format-32 item is a long in Xlib's hands.
    const auto kept_bytes = [&](unsigned long server_bytes) -> std::size_t {
      return format == 32 ? server_bytes / 4 * sizeof(long) : server_bytes;
    };
    if (out.size() > cap || kept_bytes(after) > cap - out.size()) return refuse(ReadStatus::TooLarge);
    if (XGetWindowProperty(reader, read_window, property, 0, static_cast<long>((after + 3) / 4), True,
                           AnyPropertyType, &type, &format, &count, &after, &data) != Success) {
      return ReadStatus::Failed;
    }
    ReadStatus status = ReadStatus::Ok;
    if (data) {
      const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
      const std::size_t bytes = count * unit;
      if (format == 32 && !items32) {
        status = ReadStatus::Failed;
      } else if (bytes > cap - out.size()) {
        status = ReadStatus::TooLarge;
      } else {
        out.insert(out.end(), data, data + bytes);
      }
      XFree(data);
    }
    if (status == ReadStatus::Ok && after > 0) status = refuse(ReadStatus::TooLarge);  // grew meanwhile
    return status;
  }

  std::string atom_name(Atom atom) {
    std::string name;
    if (char* text = atom != None ? XGetAtomName(reader, atom) : nullptr) {
      name = text;
      XFree(text);
    }
    return name;
  }

  // An INCR transfer: chunks until the empty one. The time limit counts from
  // the last chunk, so a large transfer that makes progress goes on (up to
  // kTransferLimit in all), while one that stalls ends.
  ReadResult read_incr(std::size_t cap, std::chrono::milliseconds limit, std::size_t announced) {
    ReadResult result;
    if (announced > cap) {  // refused before a byte of it is copied
      result.status = ReadStatus::TooLarge;
      return result;
    }
    const auto give_up = Clock::now() + kTransferLimit;
    auto deadline = std::min(give_up, Clock::now() + limit);
    XEvent event;
    while (true) {
      if (!next_read_event(event, deadline)) {
        result.status = ReadStatus::TimedOut;
        return result;
      }
      if (event.type != PropertyNotify || event.xproperty.window != read_window ||
          event.xproperty.atom != atoms->property || event.xproperty.state != PropertyNewValue) {
        continue;
      }
      const std::size_t before = result.bytes.size();
      Atom type = None;
      int format = 0;
      const ReadStatus status = read_property(atoms->property, cap, false, result.bytes, type, format);
      if (status != ReadStatus::Ok) {
        result.status = status;
        result.bytes.clear();
        return result;
      }
      XFlush(reader);
      if (result.bytes.size() == before) {
        result.status = ReadStatus::Ok;
        result.type = atom_name(type);
        return result;
      }
      deadline = std::min(give_up, Clock::now() + limit);
    }
  }

  // After a request timed out, a late answer must not reach the next one.
  void renew_read_window() {
    XDestroyWindow(reader, read_window);
    read_window = make_window(reader);
    XSync(reader, True);
  }

  ReadResult read_target(Atom target, std::size_t cap, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    ReadResult result;
    const auto property = convert(target, deadline);
    if (!property) {
      renew_read_window();
      result.status = ReadStatus::TimedOut;
      return result;
    }
    if (*property == None) return result;  // Absent
    Atom type = None;
    Bytes bytes;
    // Format 32 only where it belongs: a list of atoms, or an INCR start
    // (one item, checked below).
    const bool items32 = target == atoms->targets || target == atoms->timestamp;
    int format = 0;
    ReadStatus status = read_property(*property, std::max(cap, sizeof(long)), true, bytes, type, format);
    if (status == ReadStatus::Ok && type != atoms->incr) {
      if (format == 32 && !items32) status = ReadStatus::Failed;
      else if (bytes.size() > cap) status = ReadStatus::TooLarge;
    }
    if (status != ReadStatus::Ok) {
      result.status = status;
      return result;
    }
    XFlush(reader);  // the deletion asks an INCR owner for its first chunk
    if (type == atoms->incr) {
      std::size_t announced = 0;
      if (bytes.size() >= sizeof(long)) {
        long size = 0;
        std::copy_n(bytes.data(), sizeof size, reinterpret_cast<std::uint8_t*>(&size));
        announced = size > 0 ? static_cast<std::size_t>(size) : 0;
      }
      result = read_incr(cap, limit, announced);
      // Any transfer left part-way may still send chunks to this window.
      if (result.status != ReadStatus::Ok) renew_read_window();
      return result;
    }
    result.status = ReadStatus::Ok;
    result.bytes = std::move(bytes);
    result.type = atom_name(type);
    return result;
  }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
  stop_hook_ = std::make_unique<linux_desktop::TerminalStopHook>(
      linux_desktop::TerminalStopCalls{.order = linux_desktop::StopOrder::Selections,
                                       .let_go = [this] { let_go(); },
                                       .take_back = [this] { take_back(); }});
}
X11Clipboard::~X11Clipboard() = default;

void X11Clipboard::let_go() {
  impl_->run_on_server([this] { impl_->let_go(); });
}

void X11Clipboard::take_back() {
  impl_->run_on_server([this] { impl_->take_back(); });
}

std::expected<std::unique_ptr<X11Clipboard>, std::string> X11Clipboard::open(const char* display,
                                                                              const char* selection) {
  XInitThreads();
  auto impl = std::make_unique<Impl>();
  impl->serve = XOpenDisplay(display);
  impl->reader = impl->serve ? XOpenDisplay(display) : nullptr;
  if (!impl->serve || !impl->reader) return std::unexpected(std::string("cannot open the X display"));
  register_display(impl->serve);
  register_display(impl->reader);
  int error_base = 0;
  if (!XFixesQueryExtension(impl->serve, &impl->xfixes_event_base, &error_base)) {
    return std::unexpected(std::string("the X server has no XFixes extension"));
  }
  impl->atoms = std::make_unique<Atoms>(impl->serve, selection);
  impl->serve_window = make_window(impl->serve);
  impl->read_window = make_window(impl->reader);
  XFixesSelectSelectionInput(impl->serve, impl->serve_window, impl->atoms->selection,
                             XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  XSync(impl->serve, False);
  XSync(impl->reader, False);
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return std::unexpected(std::string("cannot create an event descriptor"));
  Impl* raw = impl.get();
  impl->server = std::thread([raw] { raw->run(); });
  return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

std::uint64_t X11Clipboard::sequence() const { return impl_->seq.load(); }

bool X11Clipboard::owns() const { return impl_->owning.load(); }

std::uint64_t X11Clipboard::served() const { return impl_->served.load(); }

std::optional<std::vector<std::string>> X11Clipboard::targets(std::chrono::milliseconds limit, ReadStatus* status) {
  if (status) *status = ReadStatus::Ok;
  if (impl_->owning) {
    if (auto offered = impl_->current_items()) {
      std::vector<std::string> names{"TARGETS", "TIMESTAMP"};
      for (const auto& [name, bytes] : *offered) names.push_back(name);
      return names;
    }
  }
  std::lock_guard lock(impl_->read_mutex);
  const ReadResult result = impl_->read_target(impl_->atoms->targets, 64 * 1024, limit);
  if (status) *status = result.status;
  if (result.status != ReadStatus::Ok) return std::nullopt;
  std::vector<std::string> names;
  const auto count = result.bytes.size() / sizeof(long);
  for (std::size_t i = 0; i < count; ++i) {
    long atom = 0;
    std::copy_n(result.bytes.data() + i * sizeof(long), sizeof atom, reinterpret_cast<std::uint8_t*>(&atom));
    if (atom <= 0) continue;
    if (char* name = XGetAtomName(impl_->reader, static_cast<Atom>(atom))) {
      names.emplace_back(name);
      XFree(name);
    }
  }
  return names;
}

ReadResult X11Clipboard::read(const std::string& target, std::size_t cap, std::chrono::milliseconds limit) {
  if (impl_->owning) {
    if (auto offered = impl_->current_items()) {
      ReadResult result;
      for (const auto& [name, bytes] : *offered) {
        if (name != target) continue;
        if (bytes->size() > cap) {
          result.status = ReadStatus::TooLarge;
        } else {
          result.status = ReadStatus::Ok;
          result.bytes = *bytes;
          result.type = target;
        }
      }
      return result;
    }
  }
  std::lock_guard lock(impl_->read_mutex);
  const Atom atom = XInternAtom(impl_->reader, target.c_str(), False);
  return impl_->read_target(atom, cap, limit);
}

std::optional<std::uint64_t> X11Clipboard::write(std::vector<SelectionItem> items) {
  auto offered = std::make_shared<Impl::Offered>();
  for (auto& item : items) {
    offered->emplace_back(std::move(item.target), std::make_shared<const Bytes>(std::move(item.bytes)));
  }
  auto request = std::make_shared<Impl::Request>();
  request->items = std::move(offered);
  return impl_->submit(std::move(request));
}

std::optional<std::uint64_t> X11Clipboard::clear() {
  auto request = std::make_shared<Impl::Request>();
  request->clear = true;
  return impl_->submit(std::move(request));
}

std::optional<std::uint64_t> X11Clipboard::give_up(std::uint64_t seq) {
  auto request = std::make_shared<Impl::Request>();
  request->clear = true;
  request->held_seq = seq;
  return impl_->submit(std::move(request));
}

unsigned long X11Clipboard::owner_window() {
  std::lock_guard lock(impl_->read_mutex);
  return XGetSelectionOwner(impl_->reader, impl_->atoms->selection);
}

}  // namespace kelo::platform::x11
