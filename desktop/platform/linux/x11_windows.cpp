#include "x11_windows.hpp"

#include "x11_errors.hpp"

#include "kelo/core/text.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <fstream>
#include <mutex>

namespace kelo::platform::x11 {

namespace {
// Clients sit a few windows below the root (in a frame) and hold their focus
// window a few levels down; the bound only stops a cycle.
constexpr int kMaxWindowDepth = 64;
}  // namespace

struct X11Windows::Impl {
  Display* display = nullptr;
  std::mutex mutex;  // Xlib connections are used by one thread at a time
  Atom net_active_window = 0, net_wm_pid = 0, net_client_list_stacking = 0, wm_state = 0;
  XID resource_mask = 0;  // the server's bits of a resource id below its client's; 0 when unknown

  ~Impl() {
    if (display) {
      unregister_display(display);
      XCloseDisplay(display);
    }
  }

  // A window property as a list of 32-bit items (longs); empty when missing.
  std::vector<unsigned long> cardinals(Window window, Atom property, Atom type, long max_items = 4096) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, property, 0, max_items, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32 && actual == type) {
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    if (data) XFree(data);
    return out;
  }

  // Whether the window names its client (WM_CLASS or _NET_WM_PID), asked
  // in one round trip.
  bool names_client(Window window) {
    int count = 0;
    Atom* atoms = XListProperties(display, window, &count);
    bool found = false;
    for (int i = 0; i < count && !found; ++i) found = atoms[i] == XA_WM_CLASS || atoms[i] == net_wm_pid;
    if (atoms) XFree(atoms);
    return found;
  }

  // A client's window that the window manager manages (a top-level window).
  bool is_managed(Window window) { return !cardinals(window, wm_state, wm_state, 1).empty(); }

  // Whether different X clients (connections) made the two windows: a
  // resource id is its client's base and bits of the server's mask.
  bool made_by_other_clients(Window a, Window b) const {
    return resource_mask != 0 && (a & ~resource_mask) != (b & ~resource_mask);
  }

  // The top-level window of a client embedded in another client's window (a
  // terminal in a tab container): another client made the window it sits
  // in, and it names its client, as every top-level window does (WM_CLASS,
  // mostly _NET_WM_PID). A toolkit's inner windows sit in their own
  // client's windows (Qt names each of them too), and windows of another
  // client that name none (an inner window's drawing surface) are no
  // client's own.
  bool is_embedded_client(Window window, Window parent) {
    return made_by_other_clients(window, parent) && names_client(window);
  }

  // The window's parent; none at the root or when the window is gone.
  std::optional<Window> parent_of(Window window) {
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &kids, &count)) return std::nullopt;
    if (kids) XFree(kids);
    if (window == root || parent == 0) return std::nullopt;
    return parent;
  }

  // The managed window that is or holds the window; none outside every client.
  std::optional<Window> managed_holder(Window window) {
    std::optional<Window> current = window;
    for (int depth = 0; current && depth < kMaxWindowDepth; ++depth, current = parent_of(*current)) {
      if (is_managed(*current)) return current;
    }
    return std::nullopt;
  }

  // Whether the window's client says it runs on this machine, or says
  // nothing of its machine (WM_CLIENT_MACHINE).
  bool runs_here(Window window) {
    XTextProperty machine{};
    if (!XGetWMClientMachine(display, window, &machine) || !machine.value) return true;
    const std::string name(reinterpret_cast<const char*>(machine.value), machine.nitems);
    XFree(machine.value);
    std::array<char, HOST_NAME_MAX + 1> host{};
    if (gethostname(host.data(), host.size() - 1) != 0) return true;
    return name == host.data();
  }
};

X11Windows::X11Windows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11Windows::~X11Windows() = default;

std::expected<std::unique_ptr<X11Windows>, std::string> X11Windows::open(const char* display) {
  XInitThreads();
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(display);
  if (!impl->display) return std::unexpected(std::string("cannot open the X display"));
  // Windows come and go while we look at them: their errors are expected.
  register_display(impl->display);
  impl->net_active_window = XInternAtom(impl->display, "_NET_ACTIVE_WINDOW", False);
  impl->net_wm_pid = XInternAtom(impl->display, "_NET_WM_PID", False);
  impl->net_client_list_stacking = XInternAtom(impl->display, "_NET_CLIENT_LIST_STACKING", False);
  impl->wm_state = XInternAtom(impl->display, "WM_STATE", False);
  // The same for every client of the server: ours is one of them. (Unlike
  // XResQueryClientIds, this call answers nonzero for success.)
  int clients = 0;
  XResClient* listed = nullptr;
  if (XResQueryClients(impl->display, &clients, &listed) != 0 && listed) {
    if (clients > 0) impl->resource_mask = listed[0].resource_mask;
    XFree(listed);
  }
  return std::unique_ptr<X11Windows>(new X11Windows(std::move(impl)));
}

std::optional<unsigned long> X11Windows::active_window() {
  std::lock_guard lock(impl_->mutex);
  const auto items = impl_->cardinals(DefaultRootWindow(impl_->display), impl_->net_active_window, XA_WINDOW, 1);
  if (items.empty() || items[0] == 0) return std::nullopt;
  return items[0];
}

std::uint32_t X11Windows::window_pid(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  // A client on another machine (ssh -X) names a process of that machine:
  // its number would name an unrelated process here.
  const auto items = impl_->runs_here(window) ? impl_->cardinals(window, impl_->net_wm_pid, XA_CARDINAL, 1)
                                              : std::vector<unsigned long>{};
  if (!items.empty() && items[0] > 0 && items[0] <= UINT32_MAX) return static_cast<std::uint32_t>(items[0]);
  // Windows without the property (utility windows of clipboard tools, for
  // one), and those of another machine, are told apart by the client that
  // made them: for a forwarded one, the local process that forwards it.
  XResClientIdSpec client_id{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  std::uint32_t pid = 0;
  if (XResQueryClientIds(impl_->display, 1, &client_id, &count, &values) == Success) {
    for (long i = 0; i < count && pid == 0; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID) {
        const pid_t p = XResGetClientPid(&values[i]);
        if (p > 0) pid = static_cast<std::uint32_t>(p);
      }
    }
    XResClientIdsDestroy(count, values);
  }
  return pid;
}

std::string X11Windows::window_class(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(impl_->display, window, &hint)) {
    if (hint.res_class) out = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (out.size() > 63) out.resize(63);
  return out;
}

bool X11Windows::exists(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  XWindowAttributes attributes;
  return window != 0 && XGetWindowAttributes(impl_->display, window, &attributes) != 0;
}

bool X11Windows::is_viewable(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  XWindowAttributes attributes;
  return window != 0 && XGetWindowAttributes(impl_->display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

bool X11Windows::is_shown(unsigned long window) {
  if (is_viewable(window)) return true;
  // A minimised window is unmapped but still the user's: WM_STATE says Iconic.
  std::lock_guard lock(impl_->mutex);
  const auto state = impl_->cardinals(window, impl_->wm_state, impl_->wm_state, 1);
  return !state.empty() && state[0] == IconicState;
}

std::optional<WindowRect> X11Windows::rect(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  XWindowAttributes attributes;
  if (window == 0 || !XGetWindowAttributes(impl_->display, window, &attributes)) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(impl_->display, window, attributes.root, 0, 0, &x, &y, &child);
  return WindowRect{x - attributes.border_width, y - attributes.border_width,
                    static_cast<std::uint32_t>(attributes.width + 2 * attributes.border_width),
                    static_cast<std::uint32_t>(attributes.height + 2 * attributes.border_width)};
}

std::optional<unsigned long> X11Windows::parent(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  Window root = 0, parent = 0;
  Window* kids = nullptr;
  unsigned int count = 0;
  if (window == 0 || !XQueryTree(impl_->display, window, &root, &parent, &kids, &count)) return std::nullopt;
  if (kids) XFree(kids);
  if (parent == 0 || parent == root) return std::nullopt;
  return parent;
}

std::vector<unsigned long> X11Windows::children(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  std::vector<unsigned long> out;
  std::vector<Window> pending{window};
  while (!pending.empty() && out.size() < 10000) {
    const Window current = pending.back();
    pending.pop_back();
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(impl_->display, current, &root, &parent, &kids, &count)) continue;
    // Depth first in stacking order, top first.
    for (unsigned int i = 0; i < count; ++i) pending.push_back(kids[i]);
    if (current != window) out.push_back(current);
    if (kids) XFree(kids);
  }
  return out;
}

std::vector<unsigned long> X11Windows::top_level_windows() {
  std::lock_guard lock(impl_->mutex);
  auto list = impl_->cardinals(DefaultRootWindow(impl_->display), impl_->net_client_list_stacking, XA_WINDOW);
  std::reverse(list.begin(), list.end());  // the property lists bottom first
  return list;
}

std::optional<unsigned long> X11Windows::input_focus() {
  std::lock_guard lock(impl_->mutex);
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(impl_->display, &focus, &revert);
  if (focus == None || focus == PointerRoot) return std::nullopt;
  return focus;
}

std::optional<unsigned long> X11Windows::focused_client() {
  std::lock_guard lock(impl_->mutex);
  Window current = 0;
  int revert = 0;
  XGetInputFocus(impl_->display, &current, &revert);
  // The keys go to the client that holds the focus: one embedded in the
  // managed window is named itself, not by the managed window.
  std::optional<Window> embedded;
  for (int depth = 0; depth < kMaxWindowDepth && current != None && current != PointerRoot; ++depth) {
    if (impl_->is_managed(current)) return embedded.value_or(current);
    const std::optional<Window> parent = impl_->parent_of(current);
    if (!parent) return std::nullopt;
    if (!embedded && impl_->is_embedded_client(current, *parent)) embedded = current;
    current = *parent;
  }
  return std::nullopt;
}

bool X11Windows::activate(unsigned long window) {
  std::lock_guard lock(impl_->mutex);
  XWindowAttributes attributes;
  if (window == 0 || !XGetWindowAttributes(impl_->display, window, &attributes)) return false;
  // The window manager knows only managed windows: an embedded client's is
  // brought to the front by the managed window that holds it.
  const Window managed = impl_->managed_holder(window).value_or(window);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = managed;
  event.xclient.message_type = impl_->net_active_window;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // a pager-like request: the user asked for it
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(impl_->display, DefaultRootWindow(impl_->display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  if (attributes.map_state == IsViewable) XSetInputFocus(impl_->display, window, RevertToParent, CurrentTime);
  XSync(impl_->display, False);
  return true;
}

std::optional<std::pair<int, int>> X11Windows::pointer() {
  std::lock_guard lock(impl_->mutex);
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(impl_->display, DefaultRootWindow(impl_->display), &root, &child, &x, &y, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

WindowRect X11Windows::screen() {
  std::lock_guard lock(impl_->mutex);
  const int number = DefaultScreen(impl_->display);
  return {0, 0, static_cast<std::uint32_t>(DisplayWidth(impl_->display, number)),
          static_cast<std::uint32_t>(DisplayHeight(impl_->display, number))};
}

std::optional<std::string> process_image_path(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  // An executable replaced since the start reads "... (deleted)".
  constexpr std::string_view kDeleted = " (deleted)";
  if (buffer.ends_with(kDeleted)) buffer.resize(buffer.size() - kDeleted.size());
  return buffer;
}

std::vector<std::string> process_arguments(std::uint32_t pid) {
  std::vector<std::string> out;
  if (pid == 0) return out;
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text(kMaxCommandLineBytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  // Each argument ends with a NUL; a last one without it was cut.
  std::size_t start = 0;
  for (std::size_t end; out.size() < kMaxProcessArguments && (end = text.find('\0', start)) != std::string::npos;
       start = end + 1) {
    out.emplace_back(text, start, end - start);
  }
  return out;
}

std::optional<std::string> process_name(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm", std::ios::binary);
  if (!file) return std::nullopt;
  // The kernel keeps 15 bytes of it; more is never read.
  std::string name(64, '\0');
  file.read(name.data(), static_cast<std::streamsize>(name.size()));
  name.resize(static_cast<std::size_t>(file.gcount()));
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

std::string app_id_of_path(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return core::ascii_lower(slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace kelo::platform::x11
