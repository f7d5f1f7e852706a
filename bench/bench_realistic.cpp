// The costs a user feels with a large, realistic history (see
// realistic_history.hpp), each next to a reference measured in the same run:
// - search per keystroke at 10 000 and 100 000 clips, against one memchr
//   pass over the same bytes (the bandwidth floor) and `fzf --filter` on the
//   same lines pinned to one core;
// - a search whose 300 results are 250 KB JSON texts, against memchr;
// - opening a 100 000-clip history, against reading the same rows from a
//   plain SQLite table;
// - recording one text clip into it, against a plain SQLite insert;
// - the fixed memory of a clip beyond its content, per-clip tables included.
// Timed runs report p50, p99 and p99.9 where a tail matters, in wall time and
// in the processor time of all the process's threads (`_cpu`); all times in ms.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <malloc.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <unordered_set>

#include "bench_support.hpp"
#include "kelo/core/history.hpp"
#include "kelo/core/paste_risk.hpp"
#include "kelo/core/recording.hpp"
#include "kelo/core/search.hpp"
#include "kelo/core/secrets.hpp"
#include "kelo/core/store.hpp"
#include "realistic_history.hpp"

using namespace kelo::core;
using kelo::bench::kRealisticNow;
using kelo::bench::RealisticHistory;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time of every thread of the process in ms (the search works
// on several): on a loaded machine wall time also counts the waits for a core.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Percentiles {
  double p50, p99, p999, max;
};

Percentiles percentiles(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<std::size_t>(q * static_cast<double>(times.size())))]; };
  return {at(0.5), at(0.99), at(0.999), times.back()};
}

void report(benchmark::State& state, std::string_view name, const Percentiles& p) {
  state.counters[std::string(name) + "_p50_ms"] = p.p50;
  state.counters[std::string(name) + "_p99_ms"] = p.p99;
  state.counters[std::string(name) + "_p999_ms"] = p.p999;
}

template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, ms_since(start));
  }
  return best;
}

std::unique_ptr<History> make_history(std::size_t count) {
  auto history = std::make_unique<History>();
  for (std::int64_t id = 1; id <= 6; ++id) history->collections.push_back({id, "Group " + std::to_string(id), "#123456", id});
  history->clips = RealisticHistory(11).clips(count);
  return history;
}

History& history_of(std::size_t count) {
  static std::map<std::size_t, std::unique_ptr<History>> made;
  auto& slot = made[count];
  if (!slot) slot = make_history(count);
  return *slot;
}

// What the matcher reads of each clip: its text (or fixed words) and app.
std::string haystack_of(const Clip& clip) {
  std::string line = clip.image ? "image picture bild" : clip.files.empty() ? clip.text : "file datei";
  for (const auto& path : clip.files) line += " " + path;
  if (clip.source_app) line += " " + *clip.source_app;
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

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

// fzf's own filtering time for `query` over the same lines on one core: its
// process start (measured on empty input) is taken off.
double fzf_ms(const History& history, const std::string& query) {
  char path[] = "/tmp/kelo-bench-lines-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return -1;
  close(fd);
  {
    std::ofstream out(path, std::ios::binary);
    for (const Clip& clip : history.clips) out << haystack_of(clip) << '\n';
  }
  const auto run = [](const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1.0;
    return ms_since(start);
  };
  const std::string fzf = "GOMAXPROCS=1 taskset -c 0 fzf --filter '" + query + "'";
  double startup = 1e300, total = 1e300;
  for (int i = 0; i < 3; ++i) {
    startup = std::min(startup, run(fzf + " </dev/null >/dev/null"));
    total = std::min(total, run(fzf + " <" + path + " >/dev/null"));
  }
  std::remove(path);
  if (startup < 0 || total < 0) return -1;
  return std::max(total - startup, 1e-6);
}

// Typed queries: every prefix is one keystroke's search.
const std::vector<std::string> kTyped = {"report", "kernel module", "git push", "\u043f\u0440\u0438\u0432\u0435\u0442",
                                         "cafe", "zqxjv"};

// Types each query a few times over and times every keystroke's search.
void BM_SearchPerKeystroke(benchmark::State& state) {
  History& history = history_of(static_cast<std::size_t>(state.range(0)));
  const std::string& typed = kTyped[static_cast<std::size_t>(state.range(1))];
  state.SetLabel(typed);
  std::vector<std::size_t> cuts;
  for (std::size_t pos = 1; pos <= typed.size(); ++pos) {
    if (pos == typed.size() || (static_cast<unsigned char>(typed[pos]) & 0xC0) != 0x80) cuts.push_back(pos);
  }
  std::vector<double> times, cpu_times;
  std::size_t results = 0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      (void)search_clips(history, "", Scope::all(), kRealisticNow);  // the popup opens
      for (const std::size_t cut : cuts) {
        const auto start = Clock::now();
        const double cpu_start = cpu_ms();
        const auto views = search_clips(history, std::string_view(typed).substr(0, cut), Scope::all(), kRealisticNow);
        times.push_back(ms_since(start));
        cpu_times.push_back(cpu_ms() - cpu_start);
        results = views.size();
      }
    }
  }
  const Percentiles p = percentiles(times);
  report(state, "keystroke", p);
  report(state, "keystroke_cpu", percentiles(cpu_times));
  const double floor = memchr_ms(history);
  const double fzf = fzf_ms(history, typed);
  state.counters["results"] = static_cast<double>(results);
  state.counters["memchr_ms"] = floor;
  state.counters["p50_over_memchr"] = p.p50 / floor;
  state.counters["fzf_ms"] = fzf;
  state.counters["fzf_over_p50"] = fzf > 0 ? fzf / p.p50 : -1;
}
BENCHMARK(BM_SearchPerKeystroke)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2, 3, 4, 5}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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

// A stored realistic history, written once per run.
struct StoredHistory {
  kelo::bench::TempFolder folder;
  std::filesystem::path path = folder.path / "kelo.db";
  std::filesystem::path plain = folder.path / "plain.db";
  std::size_t count;

  explicit StoredHistory(std::size_t clips) : count(clips) {
    auto history = open_history(path, kelo::bench::fixed_vault(3), default_settings());
    if (!history) std::abort();
    std::vector<Clip> all = RealisticHistory(11).clips(clips);
    // No collection rows here, pictures need their files, and a content is
    // stored once: the rest is what opening reads.
    std::unordered_set<std::string> seen;
    std::erase_if(all, [&](const Clip& clip) {
      std::string key = clip.text;
      for (const auto& file : clip.files) key += "\n" + file;
      return clip.image || !seen.insert(std::move(key)).second;
    });
    for (Clip& clip : all) clip.collection.reset();
    {
      auto transaction = Transaction::begin(history->store.connection);
      for (const Clip& clip : all) {
        if (!insert_clip_row(history->store, clip, std::nullopt)) std::abort();
      }
      if (!transaction->commit()) std::abort();
    }
    // The reference: the same texts, applications and times in a plain table.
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

StoredHistory& stored_history() {
  static StoredHistory stored(100'000);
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

void BM_OpenRealistic(benchmark::State& state) {
  StoredHistory& stored = stored_history();
  std::vector<double> times, cpu_times;
  std::size_t clips = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = cpu_ms();
    auto history = open_history(stored.path, kelo::bench::fixed_vault(3), default_settings());
    times.push_back(ms_since(start));
    cpu_times.push_back(cpu_ms() - cpu_start);
    if (!history) std::abort();
    clips = history->clips.size();
  }
  const double plain = best_ms(3, [&] { benchmark::DoNotOptimize(read_plain(stored.plain)); });
  const Percentiles p = percentiles(times);
  state.counters["clips"] = static_cast<double>(clips);
  state.counters["open_p50_ms"] = p.p50;
  state.counters["open_first_ms"] = times.front();  // the memory of a list never held before
  state.counters["open_cpu_p50_ms"] = percentiles(cpu_times).p50;
  state.counters["plain_sqlite_ms"] = plain;
  state.counters["p50_over_plain"] = p.p50 / plain;
}
BENCHMARK(BM_OpenRealistic)->Iterations(3)->Unit(benchmark::kMillisecond);

// New text clips recorded one after another into the opened history, as the
// watcher does; against a plain SQLite insert of the same text. `_cpu` is the
// recording thread's own time here: the log's checkpoints run on a thread of
// their own, which the capture never waits for.
void BM_RecordRealistic(benchmark::State& state) {
  StoredHistory& stored = stored_history();
  auto history = open_history(stored.path, kelo::bench::fixed_vault(3), default_settings());
  if (!history) std::abort();
  // The program compiles these on a worker at start.
  prepare_secret_patterns();
  prepare_paste_risk_patterns();
  RealisticHistory gen(99);
  constexpr int kCaptures = 2000;
  std::vector<std::string> texts;
  for (int i = 0; i < kCaptures; ++i) texts.push_back(gen.text(10 + gen.below(1000)) + " #" + std::to_string(i));
  std::vector<double> ours, ours_cpu, plain;
  std::int64_t now = kRealisticNow + 1000;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      CaptureInput input;
      input.text = text;
      input.source_app = "firefox";
      const auto start = Clock::now();
      const double cpu_start = kelo::bench::thread_cpu_ms();
      if (!record_capture(*history, std::move(input), now += 1000, false)) std::abort();
      ours.push_back(ms_since(start));
      ours_cpu.push_back(kelo::bench::thread_cpu_ms() - cpu_start);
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
  const Percentiles q = percentiles(plain);
  report(state, "record", p);
  report(state, "record_cpu", percentiles(ours_cpu));
  report(state, "plain_insert", q);
  state.counters["p99_over_plain"] = p.p99 / q.p99;
}
BENCHMARK(BM_RecordRealistic)->Iterations(1)->Unit(benchmark::kMillisecond);

// Heap bytes of one allocation, with the allocator's header.
double heap_block_bytes(const void* block) { return static_cast<double>(malloc_usable_size(const_cast<void*>(block)) + sizeof(std::size_t)); }

// What the opened 100 000-clip history keeps per clip beyond the contents,
// once it has been searched and a clip looked up by id: the record in the
// list (with the list's spare room), the boxes of file lists, the pooled
// source names, and the per-clip tables (positions by id, the last search's
// matches, the kinds of long texts).
void BM_ClipFixedBytes(benchmark::State& state) {
  StoredHistory& stored = stored_history();
  auto history = open_history(stored.path, kelo::bench::fixed_vault(3), default_settings());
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
  const double list = static_cast<double>(history->clips.capacity() * sizeof(Clip)) / clips;
  const double positions = static_cast<double>(history->positions.bytes()) / clips;
  const double memo = static_cast<double>(history->search_memo.matched.capacity() * sizeof(std::uint32_t)) / clips;
  const double facts = static_cast<double>(history->text_facts.bytes()) / clips;
  const double names = static_cast<double>(InternedString::pool_bytes()) / clips;
  state.counters["sizeof_clip"] = static_cast<double>(sizeof(Clip));
  state.counters["list"] = list;
  state.counters["boxes"] = boxes / clips;
  state.counters["names"] = names;
  state.counters["positions"] = positions;
  state.counters["memo"] = memo;
  state.counters["text_facts"] = facts;
  state.counters["bytes_per_clip"] = list + boxes / clips + names + positions + memo + facts;
  Clip picture;
  picture.image = ImageInfo{};
  state.counters["picture_box"] = heap_block_bytes(&*picture.image);
}
BENCHMARK(BM_ClipFixedBytes)->Iterations(1);

}  // namespace
