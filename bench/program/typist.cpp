// Types into a window with XTest and times what a person sees: for each key,
// from the key press to the moment an area of the window (the popup's list)
// has changed and then stayed the same for a settling time. The area is read
// from the screen through shared memory every millisecond.
//
//   kelo_bench_typist --role ROLE --area X,Y,W,H [--settle MS] [--timeout MS]
//                     [--rounds N] [--burst MS] [--cpu NAME=PID[,PID...]]... [--frames DIR] WORD...
//
// Each word is typed letter by letter into an empty field (Escape empties it
// between words). Without
// --burst the next letter waits until the area settled; one line per letter:
//   key WORD PREFIX FIRST_MS SETTLED_MS      (or "- -" when nothing changed)
// With --burst the letters of a word go MS apart without waiting; one line
// per word: burst WORD SETTLED_AFTER_LAST_KEY_MS CHANGES_WHILE_TYPING
// The last line sums the letters up: summary keys N changed C p50 P p99 Q max M
// followed, for each --cpu group, by "cpu NAME MS": the processor time (user
// and system, all threads) the group's processes spent per letter, from the
// key to the settled list. The machine may be shared, so this is the figure
// that does not grow with other people's load.
// With --frames, every change seen after a key is written to DIR as a PPM
// picture named by the key's number and the milliseconds since the key, and
// a line on standard error gives the pixels changed and their bounding box:
//   frame KEY MS PIXELS X0,Y0-X1,Y1
// (KEY counts the letters typed; the Escape between words goes under the
// word's last letter).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "kelo_bench_typist: %s\n", message.c_str());
  std::exit(1);
}

double ms_since(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::optional<std::string> role_of(Display* display, Window window, Atom role) {
  XTextProperty text{};
  if (!XGetTextProperty(display, window, &text, role) || !text.value) return std::nullopt;
  std::string value(reinterpret_cast<const char*>(text.value), text.nitems);
  XFree(text.value);
  return value;
}

// Window managers put the client's window below a frame of theirs.
Window find_role(Display* display, Window parent, Atom role, const std::string& wanted, int depth) {
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    if (role_of(display, children[i], role) == wanted) found = children[i];
    else if (depth > 0) found = find_role(display, children[i], role, wanted, depth - 1);
  }
  if (children) XFree(children);
  return found;
}

// One area of the screen, read through shared memory.
class ScreenArea {
 public:
  ScreenArea(Display* display, int x, int y, unsigned width, unsigned height) : display_(display), x_(x), y_(y) {
    const int screen = DefaultScreen(display);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                             ZPixmap, nullptr, &shm_, width, height);
    if (!image_) fail("no shared-memory image");
    size_ = static_cast<std::size_t>(image_->bytes_per_line) * height;
    shm_.shmid = shmget(IPC_PRIVATE, size_, IPC_CREAT | 0600);
    if (shm_.shmid < 0) fail("no shared memory");
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    if (!XShmAttach(display, &shm_)) fail("the server does not attach the shared memory");
    XSync(display, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);
  }
  ~ScreenArea() {
    XShmDetach(display_, &shm_);
    shmdt(shm_.shmaddr);
    image_->data = nullptr;  // not ours to free
    XDestroyImage(image_);
  }

  // The area as it is now.
  std::vector<char> read() {
    if (!XShmGetImage(display_, DefaultRootWindow(display_), image_, x_, y_, AllPlanes)) fail("cannot read the screen");
    return {image_->data, image_->data + size_};
  }

 private:
  Display* display_;
  int x_, y_;
  XShmSegmentInfo shm_{};
  XImage* image_ = nullptr;
  std::size_t size_ = 0;
};

// Processor time of a group of processes (a program and its helpers).
struct CpuGroup {
  std::string name;
  std::vector<clockid_t> clocks;
  double total_ms = 0;

  double now_ms() const {
    double sum = 0;
    for (const clockid_t clock : clocks) {
      timespec t{};
      if (clock_gettime(clock, &t) != 0) fail("a process of " + name + " has ended");
      sum += static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }
    return sum;
  }
};

CpuGroup read_cpu_group(const std::string& cpu_arg) {
  const auto equals = cpu_arg.find('=');
  if (equals == std::string::npos || equals == 0) fail("--cpu NAME=PID[,PID...]");
  CpuGroup group{cpu_arg.substr(0, equals), {}, 0};
  std::size_t from = equals + 1;
  while (from < cpu_arg.size()) {
    const auto comma = std::min(cpu_arg.find(',', from), cpu_arg.size());
    const auto pid = static_cast<pid_t>(std::stol(cpu_arg.substr(from, comma - from)));
    clockid_t clock{};
    if (clock_getcpuclockid(pid, &clock) != 0) fail("no processor clock for process " + std::to_string(pid));
    group.clocks.push_back(clock);
    from = comma + 1;
  }
  return group;
}

struct Options {
  std::string role = "popup";
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  double settle_ms = 200;
  double timeout_ms = 5000;
  int rounds = 1;
  std::optional<double> burst_ms;
  std::vector<CpuGroup> cpu;
  std::vector<std::string> words;
  std::string frames;
};

Options read_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) fail(arg + " needs a value");
      return std::string(argv[++i]);
    };
    if (arg == "--role") o.role = value();
    else if (arg == "--area") {
      if (std::sscanf(value().c_str(), "%d,%d,%u,%u", &o.x, &o.y, &o.width, &o.height) != 4) fail("--area X,Y,W,H");
    } else if (arg == "--settle") o.settle_ms = std::stod(value());
    else if (arg == "--timeout") o.timeout_ms = std::stod(value());
    else if (arg == "--rounds") o.rounds = std::stoi(value());
    else if (arg == "--burst") o.burst_ms = std::stod(value());
    else if (arg == "--cpu") o.cpu.push_back(read_cpu_group(value()));
    else if (arg == "--frames") o.frames = value();
    else o.words.push_back(arg);
  }
  if (o.width == 0 || o.height == 0 || o.words.empty()) fail("usage: --role ROLE --area X,Y,W,H [...] WORD...");
  return o;
}

class Typist {
 public:
  Typist(Display* display, ScreenArea& area, const Options& options)
      : display_(display), area_(area), options_(options) {}

  void press(KeySym symbol) {
    const KeyCode code = XKeysymToKeycode(display_, symbol);
    if (code == 0) fail("no key for a letter");
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
  }

  struct Seen {
    std::optional<double> first_ms;    // the first change after the start
    std::optional<double> settled_ms;  // the last change before it settled
    int changes = 0;
  };

  // Watches the area from `start` against `before`, until it has changed and
  // then stayed the same for the settling time, or the time-out.
  Seen watch(Clock::time_point start, std::vector<char> before) {
    Seen seen;
    std::vector<char> last = before;
    Clock::time_point changed_at = start;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto now = Clock::now();
      std::vector<char> current = area_.read();
      if (current != last) {
        if (!options_.frames.empty()) write_frame(current, last, ms_since(start, now));
        changed_at = now;
        ++seen.changes;
        if (!seen.first_ms) seen.first_ms = ms_since(start, now);
        last = std::move(current);
      }
      if (seen.first_ms && ms_since(changed_at, now) >= options_.settle_ms) {
        seen.settled_ms = ms_since(start, changed_at);
        return seen;
      }
      if (!seen.first_ms && ms_since(start, now) >= options_.timeout_ms) return seen;
    }
  }

  // Escape empties the field and waits for the list of the empty query. The
  // field starts empty (each showing of the popup empties it), and Escape in
  // an empty field would close the popup.
  void clear() {
    if (!typed_) return;
    typed_ = false;
    auto before = area_.read();
    const auto start = Clock::now();
    press(XK_Escape);
    watch(start, std::move(before));
  }

  // The changed pixels' count and box on standard error, the picture into the frames folder.
  void write_frame(const std::vector<char>& now, const std::vector<char>& before, double ms) const {
    const int width = static_cast<int>(options_.width), height = static_cast<int>(options_.height);
    const std::size_t line = now.size() / options_.height;
    int x0 = width, y0 = height, x1 = -1, y1 = -1;
    long changed = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * line + static_cast<std::size_t>(x) * 4;
        if (std::memcmp(&now[at], &before[at], 3) == 0) continue;
        ++changed;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
    }
    std::fprintf(stderr, "frame %d %.1f %ld %d,%d-%d,%d\n", keys_, ms, changed, x0, y0, x1, y1);
    const std::string name = options_.frames + "/key" + std::to_string(keys_) + "-" + std::to_string(std::lround(ms * 10)) + ".ppm";
    FILE* file = std::fopen(name.c_str(), "wb");
    if (!file) fail("cannot write " + name);
    std::fprintf(file, "P6 %d %d 255\n", width, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {  // the screen's pixels are blue, green, red, unused
        const char* pixel = &now[static_cast<std::size_t>(y) * line + static_cast<std::size_t>(x) * 4];
        const char rgb[3] = {pixel[2], pixel[1], pixel[0]};
        std::fwrite(rgb, 1, 3, file);
      }
    }
    std::fclose(file);
  }

  Seen key(char letter) {
    ++keys_;
    typed_ = true;
    auto before = area_.read();
    const auto start = Clock::now();
    press(static_cast<KeySym>(letter));
    return watch(start, std::move(before));
  }

  // Letters `interval` apart without waiting; changes counted until the last
  // key, then the settling after it.
  std::pair<std::optional<double>, int> burst(const std::string& word, double interval) {
    typed_ = true;
    std::vector<char> last = area_.read();
    int changes = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const auto due = Clock::now() + std::chrono::duration<double, std::milli>(interval);
      press(static_cast<KeySym>(word[i]));
      if (i + 1 == word.size()) break;
      while (Clock::now() < due) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::vector<char> current = area_.read();
        if (current != last) {
          ++changes;
          last = std::move(current);
        }
      }
    }
    const Seen after = watch(Clock::now(), std::move(last));
    return {after.settled_ms, changes};
  }

 private:
  Display* display_;
  ScreenArea& area_;
  const Options& options_;
  bool typed_ = false;
  int keys_ = 0;  // letters typed so far, for naming frames
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) ;
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Runs `step` and adds the processor time each group spent meanwhile.
template <typename Step>
auto with_cpu(std::vector<CpuGroup>& groups, Step step) {
  std::vector<double> before;
  for (const CpuGroup& group : groups) before.push_back(group.now_ms());
  auto result = step();
  for (std::size_t i = 0; i < groups.size(); ++i) groups[i].total_ms += groups[i].now_ms() - before[i];
  return result;
}

void type_words(Typist& typist, Options& options) {
  std::vector<double> settled;
  int keys = 0;
  int letters = 0;
  for (int round = 0; round < options.rounds; ++round) {
    for (const std::string& word : options.words) {
      typist.clear();
      if (options.burst_ms) {
        const auto [after, changes] = with_cpu(options.cpu, [&] { return typist.burst(word, *options.burst_ms); });
        ++keys;
        letters += static_cast<int>(word.size());
        if (after) settled.push_back(*after);
        std::printf("burst %s %s %d\n", word.c_str(), after ? std::to_string(*after).c_str() : "-", changes);
        std::fflush(stdout);
        continue;
      }
      for (std::size_t i = 0; i < word.size(); ++i) {
        const auto seen = with_cpu(options.cpu, [&] { return typist.key(word[i]); });
        ++keys;
        ++letters;
        if (seen.settled_ms) settled.push_back(*seen.settled_ms);
        if (seen.first_ms) std::printf("key %s %s %.1f %.1f\n", word.c_str(), word.substr(0, i + 1).c_str(), *seen.first_ms, *seen.settled_ms);
        else std::printf("key %s %s - -\n", word.c_str(), word.substr(0, i + 1).c_str());
        std::fflush(stdout);
      }
    }
  }
  typist.clear();  // the field is left empty, as it was found
  std::printf("summary keys %d changed %zu p50 %.1f p99 %.1f max %.1f", keys, settled.size(),
              percentile(settled, 0.5), percentile(settled, 0.99), percentile(settled, 1.0));
  for (const CpuGroup& group : options.cpu) {
    std::printf(" cpu %s %.1f", group.name.c_str(), letters ? group.total_ms / letters : 0.0);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options options = read_options(argc, argv);
  Display* display = XOpenDisplay(nullptr);
  if (!display) fail("no display");
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) fail("no XTest");
  if (!XShmQueryExtension(display)) fail("no MIT-SHM");
  const Window window =
      find_role(display, DefaultRootWindow(display), XInternAtom(display, "WM_WINDOW_ROLE", False), options.role, 3);
  if (!window) fail("no window with the role " + options.role);
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), options.x, options.y, &x, &y, &child);
  {
    ScreenArea area(display, x, y, options.width, options.height);
    Typist typist(display, area, options);
    type_words(typist, options);
  }
  XCloseDisplay(display);
  return 0;
}

