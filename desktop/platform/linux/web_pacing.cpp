/*
 * Streams answer bodies to WebKit while bounding how many bytes sit unconfirmed in this process.
 * Each PacedStream's Reader copies from shared bytes and reports every read to the one shared
 * State. State counts bytes per web view and in total, and parks async reads while the total is at
 * the bound. It then runs a script in its own world on each page with unconfirmed bytes, and the
 * script's answer, or a timeout, confirms what was sent before the question. Confirmations resume
 * parked reads in order and run the `consumed` callbacks of finished streams; a view's
 * finalization counts everything sent to it as taken.
 */
#include "web_pacing.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace kelo::platform::linux_desktop {

namespace {

// The world of the confirming script: the page's own scripts never see it.
constexpr const char* kConfirmWorld = "kelo-pacing";

}  // namespace

// Held by the pacer, by every Reader and by every pending ask, so it outlives the AnswerPacer
// while any stream or answer is still out.
struct AnswerPacer::State : std::enable_shared_from_this<State> {
  // What went to one page's web process.
  struct View {
    WebKitWebView* view;          // none once the page is gone
    std::uint64_t sent = 0;       // bytes WebKit read for it
    std::uint64_t confirmed = 0;  // of those, known to be taken
    // True while one round trip is out; ask() returns early, so each view has at most one question
    // pending.
    bool asking = false;
    // Streams read to their end or dropped, by the `sent` they wait for.
    std::vector<std::pair<std::uint64_t, std::function<void()>>> finishing{};
  };
  using ViewRef = std::shared_ptr<View>;
  // A deferred read_async: the task's reference is given up when resume() answers it or when its
  // cancellation fires, and buffer and count are WebKit's arguments.
  struct Parked {
    GTask* task;  // holds the stream
    void* buffer;
    std::size_t count;
    GSource* cancelled;  // fires when WebKit cancels the read
  };

  // The weak refs carry this raw pointer, so they must go before State does, or view_gone would
  // get a freed pointer.
  ~State() {
    for (auto& [view, record] : views) g_object_weak_unref(G_OBJECT(view), &State::view_gone, this);
  }

  // One record per view, made on its first stream; the weak ref is added only then, so view_gone
  // runs at most once per view.
  ViewRef view_of(WebKitWebView* view) {
    auto [it, added] = views.try_emplace(view);
    if (added) {
      it->second = std::make_shared<View>(View{view});
      g_object_weak_ref(G_OBJECT(view), &State::view_gone, this);
    }
    return it->second;
  }

  // Parked reads go first, in order; with nothing unconfirmed one always goes.
  bool may_read() const { return unconfirmed == 0 || (parked.empty() && unconfirmed < kMaxUnconfirmedBytes); }

  // Unpaced streams (no record), views already gone and end-of-stream reads of zero bytes count
  // nothing.
  void sent(const ViewRef& record, std::size_t bytes) {
    if (!record || !record->view || bytes == 0) return;
    record->sent += bytes;
    unconfirmed += bytes;
    if (record->sent - record->confirmed >= kMaxUnconfirmedBytes / 4) ask(record);
  }

  // A stream is done: `consumed` waits for all that went to its page so far.
  void finished(const ViewRef& record, std::function<void()> consumed) {
    // With nothing unconfirmed, `consumed` runs at once, inside the caller (a zero read or
    // finalize).
    if (!record || !record->view || record->sent <= record->confirmed) return consumed();
    record->finishing.emplace_back(record->sent, std::move(consumed));
    ask(record);
  }

  // Only confirmations make room for the parked read, so every view with bytes out is asked.
  void park(Parked read) {
    parked.push_back(read);
    ask_all();
  }

  void ask_all() {
    for (auto& [view, record] : views) {
      if (record->sent > record->confirmed) ask(record);
    }
  }

  // Asks the page's web process to confirm what went to it so far: the
  // script's answer comes after every message sent to it before.
  void ask(const ViewRef& record) {
    if (record->asking) return;
    record->asking = true;
    struct Asked {
      std::shared_ptr<State> state;
      ViewRef record;
      std::uint64_t mark;
      guint timer = 0;
      bool done = false;

      void answer() {
        if (!std::exchange(done, true)) state->confirm(record, mark);
      }
    };
    using Box = std::shared_ptr<Asked>;
    // The mark is `sent` at asking time: the answer vouches only for bytes up to it, so bytes read
    // later need another question.
    const auto asked = std::make_shared<Asked>(Asked{shared_from_this(), record, record->sent});
    // The timer and the script's callback each own a separate Box of the same Asked, and `done`
    // lets only the first of them confirm. Without an answer within kConfirmWaitMs the mark counts
    // as confirmed anyway.
    asked->timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kConfirmWaitMs,
        +[](gpointer data) {
          // Cleared so the script's callback does not remove a source that is already gone.
          Asked& a = **static_cast<Box*>(data);
          a.timer = 0;
          a.answer();
          return G_SOURCE_REMOVE;
        },
        new Box(asked), +[](gpointer data) { delete static_cast<Box*>(data); });
    // The value returned is ignored; only the arrival of the answer matters, and an error counts
    // the same.
    webkit_web_view_evaluate_javascript(
        record->view, "0", -1, kConfirmWorld, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<Box> box(static_cast<Box*>(data));
          GError* error = nullptr;
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
            g_object_unref(value);
          }
          g_clear_error(&error);  // an error is an answer too
          Asked& a = **box;
          // An answer that beats the timer removes it; the destroy notify then frees the timer's
          // Box.
          if (a.timer != 0) g_source_remove(std::exchange(a.timer, 0));
          a.answer();
        },
        new Box(asked));
  }

  void confirm(const ViewRef& record, std::uint64_t mark) {
    // After view_gone, `confirmed` already equals `sent` and `asking` stays set, so no further
    // question goes to the dead record.
    if (!record->view) return;  // taken as confirmed when the page went
    record->asking = false;
    // Example: sent 3 MiB, confirmed 1 MiB, mark 3 MiB: unconfirmed drops by 2 MiB and confirmed
    // becomes 3 MiB.
    if (mark > record->confirmed) {
      unconfirmed -= mark - record->confirmed;
      record->confirmed = mark;
    }
    std::vector<std::function<void()>> done;
    // Streams waiting for no more than the confirmed mark are moved out and run last, after the
    // counters and parked reads are settled.
    std::erase_if(record->finishing, [&](auto& entry) {
      if (entry.first > record->confirmed) return false;
      done.push_back(std::move(entry.second));
      return true;
    });
    // Asks again at once if a stream still waits on later bytes, or if a quarter of the bound is
    // again unconfirmed for this view.
    if (record->sent > record->confirmed &&
        (!record->finishing.empty() || record->sent - record->confirmed >= kMaxUnconfirmedBytes / 4)) {
      ask(record);
    }
    // Freed room goes to parked reads first; if some still wait, every view with bytes out is
    // asked.
    resume();
    if (!parked.empty()) ask_all();
    for (auto& run : done) run();
  }

  // Whatever went to a page that is gone counts as taken.
  static void view_gone(gpointer data, GObject* view) {
    // Erased before any callback runs, so a callback that makes a new stream for the same pointer
    // gets a fresh record.
    auto* state = static_cast<State*>(data);
    const auto found = state->views.find(reinterpret_cast<WebKitWebView*>(view));
    if (found == state->views.end()) return;
    const ViewRef record = found->second;
    state->views.erase(found);
    record->view = nullptr;
    state->unconfirmed -= record->sent - record->confirmed;
    record->confirmed = record->sent;
    auto finishing = std::move(record->finishing);
    state->resume();
    for (auto& [mark, run] : finishing) run();
  }

  void resume();

  // Raw pointers, valid while their weak refs stand.
  std::map<WebKitWebView*, ViewRef> views;
  // The sum of sent minus confirmed over all views still present.
  std::uint64_t unconfirmed = 0;
  std::deque<Parked> parked;
};

namespace {

// GObject instance layout with the parent first; g_object_new runs no C++ constructor, so the
// Reader is allocated separately by AnswerPacer::stream.
struct PacedStream {
  GInputStream parent;
  struct Reader {
    std::shared_ptr<AnswerPacer::State> pacer;
    SharedBytes bytes;
    AnswerPacer::State::ViewRef view;  // none: unpaced
    std::function<void()> consumed;
    std::size_t offset = 0;
    bool finished = false;

    // Runs only once: at the first zero-length read, or at finalize for a stream WebKit dropped.
    void finish() {
      if (std::exchange(finished, true)) return;
      pacer->finished(view, std::move(consumed));
    }

    gssize read(void* buffer, std::size_t count) {
      // Example: 10 bytes at offset 8 with count 4096 reads 2 bytes; the next read gets 0 and
      // finishes the stream.
      const std::size_t n = std::min(count, bytes->size() - offset);
      if (n > 0) std::memcpy(buffer, bytes->data() + offset, n);
      offset += n;
      pacer->sent(view, n);
      if (n == 0) finish();
      return static_cast<gssize>(n);
    }
  }* reader;
};

struct PacedStreamClass {
  GInputStreamClass parent_class;
};

// Defines kelo_paced_stream_get_type and kelo_paced_stream_parent_class.
G_DEFINE_TYPE(PacedStream, kelo_paced_stream, G_TYPE_INPUT_STREAM)

gssize paced_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  // Synchronous reads never park; their bytes are still counted.
  return reinterpret_cast<PacedStream*>(stream)->reader->read(buffer, count);
}

// A parked read that WebKit cancelled ends with the cancellation.
gboolean parked_read_cancelled(GCancellable*, gpointer data) {
  // Runs from the loop when the cancellable fires; a read that resume() already answered is no
  // longer in `parked`.
  GTask* task = G_TASK(data);
  auto* stream = static_cast<PacedStream*>(g_task_get_source_object(task));
  auto& parked = stream->reader->pacer->parked;
  const auto it = std::ranges::find(parked, task, &AnswerPacer::State::Parked::task);
  if (it == parked.end()) return G_SOURCE_REMOVE;
  GSource* source = it->cancelled;
  parked.erase(it);
  // The cancellable has fired, so this returns the cancellation error to WebKit.
  g_task_return_error_if_cancelled(task);
  g_object_unref(task);
  g_source_unref(source);  // the loop holds it until this returns
  return G_SOURCE_REMOVE;
}

void paced_read_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(&paced_read_async));
  auto& reader = *reinterpret_cast<PacedStream*>(stream)->reader;
  // A read already cancelled fails before anything is counted.
  if (g_task_return_error_if_cancelled(task)) return g_object_unref(task);
  if (reader.pacer->may_read()) {
    g_task_return_int(task, reader.read(buffer, count));
    return g_object_unref(task);
  }
  GSource* cancelled = nullptr;
  if (cancellable != nullptr) {
    cancelled = g_cancellable_source_new(cancellable);
    g_source_set_callback(cancelled, G_SOURCE_FUNC(parked_read_cancelled), task, nullptr);
    g_source_attach(cancelled, nullptr);
  }
  // The task's reference now belongs to the parked entry.
  reader.pacer->park({task, buffer, count, cancelled});
}

gssize paced_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void paced_finalize(GObject* object) {
  auto* stream = reinterpret_cast<PacedStream*>(object);
  // A stream dropped part-way still reports its end, so its `consumed` runs once what went out is
  // confirmed.
  stream->reader->finish();
  delete stream->reader;
  G_OBJECT_CLASS(kelo_paced_stream_parent_class)->finalize(object);
}

void kelo_paced_stream_class_init(PacedStreamClass* type) {
  G_OBJECT_CLASS(type)->finalize = paced_finalize;
  G_INPUT_STREAM_CLASS(type)->read_fn = paced_read;
  G_INPUT_STREAM_CLASS(type)->read_async = paced_read_async;
  G_INPUT_STREAM_CLASS(type)->read_finish = paced_read_finish;
}

void kelo_paced_stream_init(PacedStream*) {}

}  // namespace

void AnswerPacer::State::resume() {
  // The bound is checked only before each read, so one read may take the total past it. Example:
  // 3.9 MiB unconfirmed and a 64 KiB read gives about 3.96 MiB.
  while (!parked.empty() && unconfirmed < kMaxUnconfirmedBytes) {
    const Parked next = parked.front();
    parked.pop_front();
    // Destroyed before the task is answered, so the cancellation can no longer find or touch it.
    if (next.cancelled != nullptr) {
      g_source_destroy(next.cancelled);
      g_source_unref(next.cancelled);
    }
    auto* stream = static_cast<GInputStream*>(g_task_get_source_object(next.task));
    g_task_return_int(next.task, reinterpret_cast<PacedStream*>(stream)->reader->read(next.buffer, next.count));
    g_object_unref(next.task);
  }
}

AnswerPacer::AnswerPacer() : state_(std::make_shared<State>()) {}

AnswerPacer::~AnswerPacer() = default;

GInputStream* AnswerPacer::stream(SharedBytes bytes, WebKitWebView* view, std::function<void()> consumed) {
  auto* stream = static_cast<PacedStream*>(g_object_new(kelo_paced_stream_get_type(), nullptr));
  // With no view the record is null: the bytes are not counted and `consumed` runs as soon as the
  // stream finishes. Such reads still obey may_read().
  stream->reader = new PacedStream::Reader{state_, std::move(bytes), view ? state_->view_of(view) : nullptr,
                                           std::move(consumed)};
  return G_INPUT_STREAM(stream);
}

}  // namespace kelo::platform::linux_desktop
