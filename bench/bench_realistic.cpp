// The costs a user feels with a large history of real text (real_text.hpp)
// and, as a second row, of the generated one (realistic_history.hpp), each
// next to a reference measured in the same run and with its goal:
// - a search whose 300 results are 250 KB JSON texts, against memchr;
// - opening a stored 100 000-clip history in a fresh process, against
//   reading the same rows from a plain SQLite table;
// - the first search after opening, cold and warmed as at start, against
//   the same search later;
// - recording text clips into it, one after another, against a plain
//   SQLite insert, with the longest capture;
// - the memory an opened history of 100 000 clips of 58 B, and of the real
//   clips, takes over its text, in a fresh process, and how much of it is
//   the process's own and how much the libraries' code pages;
// - the fixed memory of a clip beyond its content, per-clip tables included.
// Timed runs report p50, p99 and p99.9 where a tail matters, in wall time and
// in the processor time of all the process's threads (`_cpu`); all times in ms.
// The search as typed is in bench_typing.cpp.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>

#include "base/guarded.hpp"
#include "bench_support.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/paste_risk.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/search.hpp"
#include "kelo/core/secrets.hpp"
#include "kelo/core/store.hpp"
#include "real_text.hpp"
#include "realistic_history.hpp"
#include "state/search_warmup.hpp"

using namespace kelo::core;
using namespace kelo::bench;

namespace {

std::string haystack_of(const Clip& clip) { return kelo::bench::haystack_line(clip); }

// One memchr pass over every haystack byte for a byte that never occurs.
double memchr_ms(const History& history) {
  std::vector<std::string> lines;
  for (const Clip& clip : history.clips) lines.push_back(haystack_of(clip));
  return best_ms(5, [&] {
    std::size_t found = 0;
    for (const auto& line : lines) found += std::memchr(line.data(), 0x01, line.size()) != nullptr;
    benchmark::DoNotOptimize(found);
  });
}

// 300 results, each a 250 KB JSON text: the views are the cost.
void BM_SearchJsonResults(benchmark::State& state) {
  static const auto history = [] {
    auto made = std::make_unique<History>();
    RealisticHistory gen(5);
    for (std::int64_t id = 1; id <= 300; ++id) {
      std::string json = "{\"items\": [";
      while (json.size() < 250'000) {
        // Names without quotes, backslashes or line breaks: the text stays valid JSON.
        std::string name = gen.text(20 + gen.below(40));
        std::erase_if(name, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
        json += "{\"id\": " + std::to_string(gen.below(1'000'000)) + ", \"name\": \"" + name +
                "\", \"tags\": [\"value\", \"report\"], \"ok\": true},\n";
      }
      json += "{}]}";
      Clip clip;
      clip.id = id;
      clip.text = std::move(json);
      clip.used_at = clip.created_at = kRealisticNow - id;
      made->clips.push_back(std::move(clip));
    }
    return made;
  }();
  std::size_t results = 0;
  std::size_t json_views = 0;
  std::vector<double> times, cpu_times;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    const auto views = search_clips(*history, "items", Scope::all(), kRealisticNow);
    json_views = static_cast<std::size_t>(std::count_if(views.begin(), views.end(), [](const ClipView& v) { return v.kind == ViewKind::Json; }));
    times.push_back(ms_since(start));
    cpu_times.push_back(cpu_ms() - cpu_start);
    results = views.size();
  }
  const Percentiles p = percentiles(times);
  const double floor = memchr_ms(*history);
  state.counters["results"] = static_cast<double>(results);
  state.counters["json_views"] = static_cast<double>(json_views);
  state.counters["p50_ms"] = p.p50;
  state.counters["first_ms"] = times.front();
  state.counters["cpu_p50_ms"] = percentiles(cpu_times).p50;
  state.counters["memchr_ms"] = floor;
  state.counters["p50_over_memchr"] = p.p50 / floor;
}
BENCHMARK(BM_SearchJsonResults)->Iterations(5)->Unit(benchmark::kMillisecond);

enum class Corpus : int { Real = 0, Generated = 1 };

const char* corpus_name(Corpus corpus) { return corpus == Corpus::Real ? "real text" : "generated"; }

std::vector<Clip> corpus_clips(Corpus corpus, std::size_t count) {
  return corpus == Corpus::Real ? RealisticHistory(11).clips_of(real_text_clips(count)) : RealisticHistory(11).clips(count);
}

// The clips stored once per run, and the same texts, applications and
// times in a plain table beside them.
struct StoredHistory {
  TempFolder folder;
  std::filesystem::path path = folder.path / "kelo.db";
  std::filesystem::path plain = folder.path / "plain.db";
  std::size_t text_bytes = 0;

  explicit StoredHistory(std::vector<Clip> all) {
    auto history = open_history(path, fixed_vault(3), default_settings());
    if (!history) std::abort();
    // No collection rows here, pictures need their files, and a content is
    // stored once: the rest is what opening reads.
    std::unordered_set<std::string> seen;
    std::erase_if(all, [&](const Clip& clip) {
      std::string key = clip.text;
      for (const auto& file : clip.files) key += "\n" + file;
      return clip.image || !seen.insert(std::move(key)).second;
    });
    for (Clip& clip : all) {
      clip.collection.reset();
      text_bytes += clip.text.size();
    }
    {
      auto transaction = Transaction::begin(history->store.connection);
      for (const Clip& clip : all) {
        if (!insert_clip_row(history->store, clip, std::nullopt)) std::abort();
      }
      if (!transaction->commit()) std::abort();
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(plain.c_str(), &db) != SQLITE_OK) std::abort();
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                 "CREATE TABLE clips (id INTEGER PRIMARY KEY, text TEXT, app TEXT, used_at INTEGER, created_at INTEGER);"
                 // Read newest use first through an index, as the history is.
                 "CREATE INDEX clips_used_at ON clips (used_at DESC)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO clips (text, app, used_at, created_at) VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
    for (const Clip& clip : all) {
      sqlite3_bind_text(insert, 1, clip.text.data(), static_cast<int>(clip.text.size()), SQLITE_STATIC);
      if (clip.source_app) sqlite3_bind_text(insert, 2, clip.source_app->data(), static_cast<int>(clip.source_app->size()), SQLITE_STATIC);
      else sqlite3_bind_null(insert, 2);
      sqlite3_bind_int64(insert, 3, clip.used_at);
      sqlite3_bind_int64(insert, 4, clip.created_at);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
};

StoredHistory& stored_history(Corpus corpus) {
  static std::map<Corpus, std::unique_ptr<StoredHistory>> made;
  auto& slot = made[corpus];
  if (!slot) slot = std::make_unique<StoredHistory>(corpus_clips(corpus, 100'000));
  return *slot;
}

// 100 000 clips of 58 B or a little less: real clips cut into pieces.
StoredHistory& short_history() {
  static StoredHistory stored = [] {
    std::vector<std::string> pieces;
    std::unordered_set<std::string> seen;
    for (const std::string& text : real_text_clips(100'000)) {
      for (std::string_view rest = text; !rest.empty() && pieces.size() < 100'000;) {
        // At most 58 bytes, ending on a character boundary.
        std::size_t size = std::min<std::size_t>(58, rest.size());
        while (size < rest.size() && size > 0 && (static_cast<unsigned char>(rest[size]) & 0xC0) == 0x80) --size;
        const std::string_view cut = rest.substr(0, std::max<std::size_t>(size, 1));
        rest.remove_prefix(cut.size());
        if (!trim_white_space(cut).empty() && seen.insert(std::string(cut)).second) pieces.emplace_back(cut);
      }
      if (pieces.size() == 100'000) break;
    }
    return StoredHistory(RealisticHistory(11).clips_of(pieces));
  }();
  return stored;
}

struct PlainRow {
  std::int64_t id, used_at, created_at;
  std::string text;
  std::optional<std::string> app;
};

std::size_t read_plain(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT id, text, app, used_at, created_at FROM clips ORDER BY used_at DESC", -1, &select, nullptr);
  std::vector<PlainRow> rows;
  while (sqlite3_step(select) == SQLITE_ROW) {
    PlainRow row;
    row.id = sqlite3_column_int64(select, 0);
    row.text.assign(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                    static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
    if (sqlite3_column_type(select, 2) != SQLITE_NULL) {
      row.app.emplace(reinterpret_cast<const char*>(sqlite3_column_text(select, 2)),
                      static_cast<std::size_t>(sqlite3_column_bytes(select, 2)));
    }
    row.used_at = sqlite3_column_int64(select, 3);
    row.created_at = sqlite3_column_int64(select, 4);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  return rows.size();
}

// One figure of /proc/self/status in bytes: "VmRSS:" the resident memory of
// this process, "RssAnon:" the part that is no file's (heap, lists, stacks).
double status_bytes(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) * 1024;
  }
  return 0;
}
double resident_bytes() { return status_bytes("VmRSS:"); }

// What a fresh process measures: it opens the history at KELO_BENCH_OPEN and
// writes its figures to standard output. Run from the static initialisers,
// before anything else of the benchmark has touched memory.
struct ChildFigures {
  double open_ms, open_cpu_ms, clips, rss_before, rss_after;
  double anon_before, anon_after;  // the resident memory that is no file's
  double heap_free;                // freed memory the allocator still holds
};

[[maybe_unused]] const bool child_ran = [] {
  const char* path = std::getenv("KELO_BENCH_OPEN");
  if (path == nullptr) return false;
  const double rss_before = resident_bytes();
  const double anon_before = status_bytes("RssAnon:");
  const auto start = Clock::now();
  const double cpu_start = cpu_ms();
  auto history = open_history(path, fixed_vault(3), default_settings());
  const double open = ms_since(start);
  const double cpu = cpu_ms() - cpu_start;
  if (!history) std::_Exit(2);
  // What stays while the popup is used: the last search's matches among them.
  benchmark::DoNotOptimize(search_clips(*history, "e", Scope::all(), kRealisticNow));
  const ChildFigures figures{open,       cpu,
                             static_cast<double>(history->clips.size()),
                             rss_before, resident_bytes(),
                             anon_before, status_bytes("RssAnon:"),
                             static_cast<double>(mallinfo2().fordblks)};
  std::fwrite(&figures, sizeof figures, 1, stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

ChildFigures open_in_fresh_process(const std::filesystem::path& path) {
  const std::string command = "KELO_BENCH_OPEN='" + path.string() + "' /proc/" + std::to_string(getpid()) + "/exe";
  FILE* child = popen(command.c_str(), "r");
  ChildFigures figures{};
  if (child == nullptr || std::fread(&figures, sizeof figures, 1, child) != 1) std::abort();
  if (pclose(child) != 0) std::abort();
  return figures;
}

// Opening in a fresh process, as the program does at start: the list's
// memory is new to the process. On one core (taskset -c 0) the goal is 500 ms.
void BM_OpenRealistic(benchmark::State& state) {
  const auto corpus = static_cast<Corpus>(state.range(0));
  StoredHistory& stored = stored_history(corpus);
  std::vector<double> times, cpu_times;
  double clips = 0;
  for (auto _ : state) {
    const ChildFigures figures = open_in_fresh_process(stored.path);
    times.push_back(figures.open_ms);
    cpu_times.push_back(figures.open_cpu_ms);
    clips = figures.clips;
  }
  const double plain = best_ms(3, [&] { benchmark::DoNotOptimize(read_plain(stored.plain)); });
  const Percentiles p = percentiles(times);
  const Percentiles cpu = percentiles(cpu_times);
  const bool one_core = cores_allowed() == 1;
  std::string label = std::string(corpus_name(corpus)) + ", " + cores_label();
  // On a shared core the wall time also counts other programs' turns.
  if (one_core) {
    label += std::string(", goal 500 ms: ") + (p.p50 <= 500 ? "met" : "MISSED") +
             " (processor time: " + (cpu.p50 <= 500 ? "met" : "MISSED") + ")";
  }
  state.SetLabel(label);
  state.counters["clips"] = clips;
  state.counters["open_p50_ms"] = p.p50;
  state.counters["open_max_ms"] = p.max;
  state.counters["open_cpu_p50_ms"] = cpu.p50;
  state.counters["plain_sqlite_ms"] = plain;
  state.counters["p50_x_plain"] = p.p50 / plain;
}
BENCHMARK(BM_OpenRealistic)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// The first search after opening, in a fresh process as at the program's
// start: "cold" types the first letter at once, so that search works out
// what it keeps of every clip; "warmed" first lets the program's warm-up
// (warm_search, which start-up runs on a thread of its own) finish, as it
// does while the popup is still closed. The reference is the same letter
// typed again later, the last search's matches dropped so that it walks the
// whole list again (p50 of 5).
struct FirstSearchFigures {
  double warm_ms, warm_cpu_ms, warm_longest_wait_ms, first_ms, first_cpu_ms, first_faults, later_ms, later_cpu_ms,
      later_faults;
};

// Page faults of the process so far: a first touch of fresh memory is one.
double page_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

constexpr const char* kFirstLetter = "r";

[[maybe_unused]] const bool first_search_child_ran = [] {
  const char* path = std::getenv("KELO_BENCH_FIRST_SEARCH");
  if (path == nullptr) return false;
  auto opened = open_history(path, fixed_vault(3), default_settings());
  if (!opened) std::_Exit(2);
  kelo::desktop::Guarded<History> history(std::move(*opened));
  double faults = 0;
  const auto timed = [&faults](double& ms, double& cpu, const auto& work) {
    const double faults_start = page_faults();
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    work();
    ms = ms_since(start);
    cpu = cpu_ms() - cpu_start;
    faults = page_faults() - faults_start;
  };
  const auto search = [&] { benchmark::DoNotOptimize(search_clips(*history.lock(), kFirstLetter, Scope::all(), kRealisticNow)); };
  FirstSearchFigures figures{};
  if (std::getenv("KELO_BENCH_WARM") != nullptr) {
    // Meanwhile this thread takes the history's lock every millisecond, as
    // captures and pages do, and keeps its longest wait.
    timed(figures.warm_ms, figures.warm_cpu_ms, [&] {
      std::atomic<bool> done{false};
      std::thread warm([&] {
        kelo::desktop::warm_search(history);
        done = true;
      });
      while (!done) {
        const auto start = Clock::now();
        (void)history.lock();
        figures.warm_longest_wait_ms = std::max(figures.warm_longest_wait_ms, ms_since(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      warm.join();
    });
  }
  timed(figures.first_ms, figures.first_cpu_ms, search);
  figures.first_faults = faults;
  std::vector<double> later(5), later_cpu(5);
  for (std::size_t i = 0; i < later.size(); ++i) {
    history.lock()->search_memo = {};
    timed(later[i], later_cpu[i], search);
    figures.later_faults = std::max(figures.later_faults, faults);
  }
  figures.later_ms = percentiles(later).p50;
  figures.later_cpu_ms = percentiles(later_cpu).p50;
  std::fwrite(&figures, sizeof figures, 1, stdout);
  std::fflush(stdout);
  std::_Exit(0);
}();

void BM_FirstSearchAfterOpening(benchmark::State& state) {
  const bool warmed = state.range(0) == 1;
  StoredHistory& stored = stored_history(Corpus::Real);
  const std::string command = std::string(warmed ? "KELO_BENCH_WARM=1 " : "") + "KELO_BENCH_FIRST_SEARCH='" +
                              stored.path.string() + "' /proc/" + std::to_string(getpid()) + "/exe";
  std::vector<double> warm, warm_cpu, waits, first, first_cpu, later, later_cpu, first_faults, later_faults;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    FirstSearchFigures f{};
    if (child == nullptr || std::fread(&f, sizeof f, 1, child) != 1) std::abort();
    if (pclose(child) != 0) std::abort();
    warm.push_back(f.warm_ms);
    warm_cpu.push_back(f.warm_cpu_ms);
    waits.push_back(f.warm_longest_wait_ms);
    first.push_back(f.first_ms);
    first_cpu.push_back(f.first_cpu_ms);
    later.push_back(f.later_ms);
    later_cpu.push_back(f.later_cpu_ms);
    first_faults.push_back(f.first_faults);
    later_faults.push_back(f.later_faults);
  }
  const double first_p50 = percentiles(first).p50;
  const double later_p50 = percentiles(later).p50;
  const double first_cpu_p50 = percentiles(first_cpu).p50;
  const double later_cpu_p50 = percentiles(later_cpu).p50;
  // Goal: the first letter costs what a later one does (a fifth more at most).
  state.SetLabel(std::string(warmed ? "warmed at start" : "cold") + ", '" + kFirstLetter + "', " + cores_label() +
                 ", goal first <= 1.2 x later: " + (first_cpu_p50 <= 1.2 * later_cpu_p50 ? "met" : "MISSED") +
                 " (processor time)");
  state.counters["first_p50_ms"] = first_p50;
  state.counters["first_cpu_p50_ms"] = first_cpu_p50;
  state.counters["later_p50_ms"] = later_p50;
  state.counters["later_cpu_p50_ms"] = later_cpu_p50;
  state.counters["first_x_later"] = first_p50 / later_p50;
  state.counters["first_cpu_x_later_cpu"] = first_cpu_p50 / later_cpu_p50;
  state.counters["first_page_faults"] = percentiles(first_faults).p50;
  state.counters["later_page_faults_max"] = percentiles(later_faults).max;
  if (warmed) {
    state.counters["warm_up_p50_ms"] = percentiles(warm).p50;
    state.counters["warm_up_cpu_p50_ms"] = percentiles(warm_cpu).p50;
    // Goal: a capture waits for the warm-up no longer than the 5 ms a capture may take.
    state.counters["lock_wait_during_warm_up_max_ms"] = percentiles(waits).max;
  }
}
BENCHMARK(BM_FirstSearchAfterOpening)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// The memory an opened history takes beyond the process before it, over
// the bytes of its texts: of short clips (goal: at most 3), and of the real
// clips (no goal; there the texts are most of it).
void memory_over_text(benchmark::State& state, StoredHistory& stored, std::string label) {
  ChildFigures figures{};
  for (auto _ : state) figures = open_in_fresh_process(stored.path);
  const double ratio = (figures.rss_after - figures.rss_before) / static_cast<double>(stored.text_bytes);
  state.SetLabel(label.empty() ? std::string("goal memory/text <= 3: ") + (ratio <= 3 ? "met" : "MISSED") : label);
  state.counters["clips"] = figures.clips;
  state.counters["text_mb"] = static_cast<double>(stored.text_bytes) / 1e6;
  state.counters["memory_mb"] = (figures.rss_after - figures.rss_before) / 1e6;
  state.counters["memory_x_text"] = ratio;
  // Where it is: memory of the process's own (the history, the allocator's
  // free blocks among it) and pages of mapped files (the libraries' code)
  // first read now.
  const double anon = figures.anon_after - figures.anon_before;
  state.counters["anon_x_text"] = anon / static_cast<double>(stored.text_bytes);
  state.counters["heap_free_mb"] = figures.heap_free / 1e6;
  state.counters["mapped_files_mb"] = (figures.rss_after - figures.rss_before - anon) / 1e6;
}
void BM_MemoryOverText58(benchmark::State& state) { memory_over_text(state, short_history(), ""); }
BENCHMARK(BM_MemoryOverText58)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_MemoryOverRealText(benchmark::State& state) {
  memory_over_text(state, stored_history(Corpus::Real), "real text, mean about 530 B");
}
BENCHMARK(BM_MemoryOverRealText)->Iterations(1)->Unit(benchmark::kMillisecond);

// New text clips recorded one after another into the opened history, as the
// watcher does; against a plain SQLite insert of the same text. `_cpu` is the
// recording thread's own time here: the log's checkpoints run on a thread of
// their own, which the capture never waits for. Goal: no capture over 5 ms.
void BM_RecordRealistic(benchmark::State& state) {
  const auto corpus = static_cast<Corpus>(state.range(0));
  StoredHistory& stored = stored_history(corpus);
  auto history = open_history(stored.path, fixed_vault(3), default_settings());
  if (!history) std::abort();
  // The program compiles these on a worker at start.
  prepare_secret_patterns();
  prepare_paste_risk_patterns();
  constexpr int kCaptures = 3000;
  std::vector<std::string> texts;
  RealisticHistory gen(99);
  const std::vector<std::string>& real = real_text_clips(100'000);
  for (int i = 0; i < kCaptures; ++i) {
    std::string text = corpus == Corpus::Real ? real[gen.below(real.size())] : gen.text(10 + gen.below(1000));
    texts.push_back(text + " #" + std::to_string(i));
  }
  std::vector<double> ours, ours_cpu, plain;
  std::int64_t now = kRealisticNow + 1000;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      CaptureInput input;
      input.text = text;
      input.source_app = "firefox";
      const auto start = Clock::now();
      const double cpu_start = thread_cpu_ms();
      if (!record_capture(*history, std::move(input), now += 1000, false)) std::abort();
      ours.push_back(ms_since(start));
      ours_cpu.push_back(thread_cpu_ms() - cpu_start);
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(stored.plain.c_str(), &db) != SQLITE_OK) std::abort();
  sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO clips (text, app, used_at, created_at) VALUES (?1, 'firefox', ?2, ?2)", -1, &insert, nullptr);
  for (const std::string& text : texts) {
    const auto start = Clock::now();
    sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 2, now += 1000);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
    plain.push_back(ms_since(start));
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  const Percentiles p = percentiles(ours);
  const Percentiles cpu = percentiles(ours_cpu);
  const Percentiles q = percentiles(plain);
  state.SetLabel(std::string(corpus_name(corpus)) + ", goal no capture over 5 ms: " + (cpu.max <= 5 ? "met" : "MISSED"));
  report(state, "record", p);
  report(state, "record_cpu", cpu);
  state.counters["record_max_ms"] = p.max;
  state.counters["record_cpu_max_ms"] = cpu.max;
  state.counters["record_max_at"] = static_cast<double>(std::max_element(ours_cpu.begin(), ours_cpu.end()) - ours_cpu.begin());
  report(state, "plain_insert", q);
  state.counters["p99_x_plain"] = p.p99 / q.p99;
}
BENCHMARK(BM_RecordRealistic)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Heap bytes of one allocation, with the allocator's header.
double heap_block_bytes(const void* block) { return static_cast<double>(malloc_usable_size(const_cast<void*>(block)) + sizeof(std::size_t)); }

// What the opened 100 000-clip history keeps per clip beyond the contents,
// once it has been searched and a clip looked up by id: the record in the
// list (its room for later captures apart), the boxes of file lists, the pooled
// source names, and the per-clip tables (positions by id, the last search's
// matches, the kinds of long texts).
void BM_ClipFixedBytes(benchmark::State& state) {
  StoredHistory& stored = stored_history(Corpus::Real);
  auto history = open_history(stored.path, fixed_vault(3), default_settings());
  if (!history) std::abort();
  for (auto _ : state) {
    benchmark::DoNotOptimize(search_clips(*history, "e", Scope::all(), kRealisticNow));  // matches most clips
    benchmark::DoNotOptimize(history->find_clip(history->clips.front().id));
  }
  const double clips = static_cast<double>(history->clips.size());
  double boxes = 0;
  for (const Clip& clip : history->clips) {
    if (!clip.files.empty()) boxes += heap_block_bytes(&clip.files.get());
    if (clip.image) boxes += heap_block_bytes(&*clip.image);
  }
  // The room kept for later captures is address space until they come.
  const double list = static_cast<double>(history->clips.size() * sizeof(Clip)) / clips;
  const double room = static_cast<double>((history->clips.capacity() - history->clips.size()) * sizeof(Clip)) / clips;
  const double positions = static_cast<double>(history->positions.bytes()) / clips;
  const double memo = static_cast<double>(history->search_memo.candidates.capacity() * sizeof(SearchCandidate)) / clips;
  const double sketches = static_cast<double>(history->search_index.sketches.capacity() * sizeof(ClipSketch)) / clips;
  const double facts = static_cast<double>(history->text_facts.bytes()) / clips;
  const double names = static_cast<double>(InternedString::pool_bytes()) / clips;
  state.counters["sizeof_clip"] = static_cast<double>(sizeof(Clip));
  state.counters["list"] = list;
  state.counters["list_room_unmapped"] = room;
  state.counters["boxes"] = boxes / clips;
  state.counters["names"] = names;
  state.counters["positions"] = positions;
  state.counters["memo"] = memo;
  state.counters["sketches"] = sketches;
  state.counters["text_facts"] = facts;
  state.counters["bytes_per_clip"] = list + boxes / clips + names + positions + memo + sketches + facts;
  Clip picture;
  picture.image = ImageInfo{};
  state.counters["picture_box"] = heap_block_bytes(&*picture.image);
}
BENCHMARK(BM_ClipFixedBytes)->Iterations(1);

}  // namespace
