// A test-only X client that owns CLIPBOARD with chosen targets, the way
// other applications do, including the awkward ones.
//
//   clipboard_owner [options] TARGET=TEXT | TARGET=@FILE | TARGET=#SIZE ...
//     #SIZE      SIZE bytes of 'a', made as they are sent (no copy in memory)
//     --delay MS     wait this long before answering each request
//     --chunk-delay MS  wait this long before sending each INCR chunk
//     --never        never answer a request
//     --chunk N      INCR chunk size in bytes (default 65536); larger values go by INCR
//     --format32     send INCR chunks as format-32 items
//     --announce N   the size the INCR start announces (default: the real size)
//
// Prints "ready" once it owns the selection; ends when another client takes
// the selection over, or when it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Item {
  std::string bytes;      // the content, unless generated
  std::size_t size = 0;   // the content's length
  bool generated = false;
  std::string slice(std::size_t offset, std::size_t n) const {
    n = std::min(n, size - std::min(size, offset));
    return generated ? std::string(n, 'a') : bytes.substr(offset, n);
  }
};

struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  const Item* item;
  std::size_t offset = 0;
  bool done = false;
};

// A reader that gave up destroys its window mid-transfer; like any real owner,
// carry on instead of exiting on the BadWindow that follows.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  long delay_ms = 0;
  long chunk_delay_ms = 0;
  bool never = false;
  bool format32 = false;
  std::size_t chunk = 65536;
  long announce = -1;
  std::map<std::string, Item> items;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (arg == "--delay") {
      delay_ms = std::atol(value().c_str());
    } else if (arg == "--chunk-delay") {
      chunk_delay_ms = std::atol(value().c_str());
    } else if (arg == "--never") {
      never = true;
    } else if (arg == "--format32") {
      format32 = true;
    } else if (arg == "--chunk") {
      chunk = std::strtoul(value().c_str(), nullptr, 10);
    } else if (arg == "--announce") {
      announce = std::atol(value().c_str());
    } else if (const auto eq = arg.find('='); eq != std::string::npos) {
      Item item;
      const std::string content = arg.substr(eq + 1);
      if (content.starts_with("@")) {
        std::ifstream in(content.substr(1), std::ios::binary);
        item.bytes.assign(std::istreambuf_iterator<char>(in), {});
        item.size = item.bytes.size();
      } else if (content.starts_with("#")) {
        item.generated = true;
        item.size = std::strtoull(content.c_str() + 1, nullptr, 10);
      } else {
        item.bytes = content;
        item.size = content.size();
      }
      items[arg.substr(0, eq)] = std::move(item);
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
      return 2;
    }
  }

  Display* display = XOpenDisplay(nullptr);
  if (!display) return 1;
  XSetErrorHandler(ignore_x_error);
  const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  const Atom targets = XInternAtom(display, "TARGETS", False);
  const Atom incr = XInternAtom(display, "INCR", False);
  XSetSelectionOwner(display, clipboard, window, CurrentTime);
  XSync(display, False);
  if (XGetSelectionOwner(display, clipboard) != window) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  std::vector<Transfer> transfers;
  auto put = [&](Window w, Atom property, Atom type, const std::string& data) {
    if (format32) {
      std::vector<long> longs(data.size() / 4);
      for (std::size_t k = 0; k < longs.size(); ++k) {
        std::uint32_t v = 0;
        std::memcpy(&v, data.data() + 4 * k, 4);
        longs[k] = v;
      }
      XChangeProperty(display, w, property, type, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(longs.data()), static_cast<int>(longs.size()));
    } else {
      XChangeProperty(display, w, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    }
  };

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == SelectionClear) return 0;
    if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->requestor != event.xproperty.window || it->property != event.xproperty.atom) continue;
        if (it->done) {
          transfers.erase(it);
          break;
        }
        if (chunk_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunk_delay_ms));
        const std::string data = it->item->slice(it->offset, chunk);
        it->offset += data.size();
        it->done = data.empty();
        put(it->requestor, it->property, it->type, data);
        XFlush(display);
        break;
      }
      continue;
    }
    if (event.type != SelectionRequest || never) continue;
    const XSelectionRequestEvent& request = event.xselectionrequest;
    if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
      std::vector<long> list{static_cast<long>(targets)};
      for (const auto& [name, item] : items) list.push_back(static_cast<long>(XInternAtom(display, name.c_str(), False)));
      XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      reply.xselection.property = property;
    } else {
      char* name = XGetAtomName(display, request.target);
      const auto found = name ? items.find(name) : items.end();
      if (name) XFree(name);
      if (found != items.end()) {
        const Item& item = found->second;
        if (item.size <= chunk && !format32) {
          put(request.requestor, property, request.target, item.slice(0, item.size));
        } else {
          XSelectInput(display, request.requestor, PropertyChangeMask);
          const long size = announce >= 0 ? announce : static_cast<long>(item.size);
          XChangeProperty(display, request.requestor, property, incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          transfers.push_back({request.requestor, property, request.target, &item});
        }
        reply.xselection.property = property;
      }
    }
    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
    XFlush(display);
  }
}
