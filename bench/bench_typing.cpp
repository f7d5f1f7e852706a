// Search as a person types it, on 100 000 clips of real text (real_text.hpp;
// mean about 530 B) and, as a second row, on the generated history
// (realistic_history.hpp). One row per query kind, and per letter of words
// typed letter by letter; each row prints its goal and its time beside three
// references timed in the same run on the same lines: a memmem pass for the
// query's first word, a full SQLite LIKE scan (its words' letters in order,
// '%r%e%g%'), and `fzf --filter` (when installed). Rows run on the cores this
// process may use: scripts/bench runs this program once pinned to one core
// (`taskset -c 0`) and once on all. The first search of a history, which
// works out the sketches of all its clips, is timed apart and shown in
// every row. Times are wall time and, beside it (`_cpu`), the processor time
// of all the process's threads, which waits for a core on a shared machine
// do not inflate (on several cores it adds up the workers' times).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>

#include "bench_support.hpp"
#include "kelo/core/search.hpp"
#include "real_text.hpp"
#include "realistic_history.hpp"

using namespace kelo::core;
using namespace kelo::bench;

namespace {

enum class Corpus { Real, Generated };

struct Searched {
  std::unique_ptr<History> history;
  double first_search_ms = 0;      // the first search of the history builds what later ones reuse
  double first_search_cpu_ms = 0;
  std::vector<std::string> lines;  // what the matcher reads of each clip
  sqlite3* db = nullptr;           // the same lines in a plain table, in memory
};

Searched& searched(Corpus corpus) {
  static std::map<Corpus, Searched> made;
  Searched& s = made[corpus];
  if (s.history) return s;
  s.history = std::make_unique<History>();
  for (std::int64_t id = 1; id <= 6; ++id) s.history->collections.push_back({id, "Group " + std::to_string(id), "#123456", id});
  s.history->clips = corpus == Corpus::Real ? RealisticHistory(11).clips_of(real_text_clips(100'000))
                                            : RealisticHistory(11).clips(100'000);
  for (const Clip& clip : s.history->clips) s.lines.push_back(haystack_line(clip));
  sqlite3_open(":memory:", &s.db);
  sqlite3_exec(s.db, "CREATE TABLE clips (text TEXT); BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(s.db, "INSERT INTO clips (text) VALUES (?1)", -1, &insert, nullptr);
  for (const std::string& line : s.lines) {
    sqlite3_bind_text(insert, 1, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(s.db, "COMMIT", nullptr, nullptr, nullptr);
  const auto start = Clock::now();
  const double cpu_start = cpu_ms();
  (void)search_clips(*s.history, "x", Scope::all(), kRealisticNow);
  s.first_search_ms = ms_since(start);
  s.first_search_cpu_ms = cpu_ms() - cpu_start;
  return s;
}

std::vector<std::string> words_of(const std::string& query) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < query.size()) {
    const std::size_t end = std::min(query.find(' ', pos), query.size());
    if (end > pos) words.push_back(query.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

double memmem_ms(const Searched& s, const std::string& query) {
  const std::string word = words_of(query).front();
  return best_ms(3, [&] {
    std::size_t found = 0;
    for (const std::string& line : s.lines) found += memmem(line.data(), line.size(), word.data(), word.size()) != nullptr;
    benchmark::DoNotOptimize(found);
  });
}

// Every word's characters in order, as LIKE patterns: the plain database's
// nearest to a fuzzy search.
double like_ms(const Searched& s, const std::string& query) {
  std::string sql = "SELECT count(*) FROM clips WHERE 1";
  std::vector<std::string> patterns;
  for (const std::string& word : words_of(query)) {
    std::string pattern = "%";
    std::size_t pos = 0;
    while (pos < word.size()) {
      const std::size_t at = pos;
      (void)next_char(word, pos);
      pattern += word.substr(at, pos - at) + "%";
    }
    patterns.push_back(pattern);
    sql += " AND text LIKE ?" + std::to_string(patterns.size());
  }
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(s.db, sql.c_str(), -1, &select, nullptr);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    sqlite3_bind_text(select, static_cast<int>(i + 1), patterns[i].c_str(), -1, SQLITE_TRANSIENT);
  }
  const double ms = best_ms(2, [&] {
    while (sqlite3_step(select) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(select, 0));
    sqlite3_reset(select);
  });
  sqlite3_finalize(select);
  return ms;
}

bool one_core() { return cores_allowed() == 1; }

int rounds() { return one_core() ? 20 : 40; }

// The goal of a row and whether it is met.
std::string goal_text(const Percentiles& p) {
  if (one_core()) return std::string("goal p50<=30 p99<=60 ms: ") + (p.p50 <= 30 && p.p99 <= 60 ? "met" : "MISSED");
  return std::string("goal p99<=15 ms: ") + (p.p99 <= 15 ? "met" : "MISSED");
}

void report_row(benchmark::State& state, const Searched& s, const std::string& query, const Percentiles& p,
                const Percentiles& cpu, std::size_t results, bool with_fzf) {
  report(state, "search", p);
  report(state, "search_cpu", cpu);
  state.counters["first_search_of_history_ms"] = s.first_search_ms;
  state.counters["first_search_of_history_cpu_ms"] = s.first_search_cpu_ms;
  state.counters["results"] = static_cast<double>(results);
  const double memmem = memmem_ms(s, query);
  const double like = like_ms(s, query);
  state.counters["memmem_ms"] = memmem;
  state.counters["p50_x_memmem"] = p.p50 / memmem;
  state.counters["like_ms"] = like;
  state.counters["p50_x_like"] = p.p50 / like;
  if (with_fzf) {
    const double fzf = fzf_ms(s.lines, query);
    state.counters["fzf_ms"] = fzf;
    if (fzf > 0) state.counters["p50_x_fzf"] = p.p50 / fzf;
  }
}

// A query pasted whole: nothing to narrow from.
void pasted(benchmark::State& state, Corpus corpus, std::string query) {
  Searched& s = searched(corpus);
  std::vector<double> times, cpu_times;
  std::size_t results = 0;
  for (auto _ : state) {
    for (int round = 0; round < rounds(); ++round) {
      s.history->search_memo = {};
      const auto start = Clock::now();
      const double cpu_start = cpu_ms();
      results = search_clips(*s.history, query, Scope::all(), kRealisticNow).size();
      times.push_back(ms_since(start));
      cpu_times.push_back(cpu_ms() - cpu_start);
    }
  }
  const Percentiles p = percentiles(times);
  state.SetLabel(cores_label() + ", " + goal_text(p));
  report_row(state, s, query, p, percentiles(cpu_times), results, true);
}

// Each keystroke's search of a word typed from an empty field, by prefix length.
struct Typed {
  std::vector<std::vector<double>> times;  // per prefix
  std::vector<std::vector<double>> cpu_times;
  std::vector<std::size_t> results;
  std::vector<std::string> prefixes;
};

const Typed& typed(Corpus corpus, const std::string& word) {
  static std::map<std::pair<Corpus, std::string>, Typed> made;
  auto [it, fresh] = made.try_emplace({corpus, word});
  Typed& t = it->second;
  if (!fresh) return t;
  for (std::size_t pos = 0; pos < word.size();) {
    (void)next_char(word, pos);
    t.prefixes.push_back(word.substr(0, pos));
  }
  t.times.resize(t.prefixes.size());
  t.cpu_times.resize(t.prefixes.size());
  t.results.resize(t.prefixes.size());
  Searched& s = searched(corpus);
  for (int round = 0; round < rounds(); ++round) {
    s.history->search_memo = {};
    (void)search_clips(*s.history, "", Scope::all(), kRealisticNow);  // the popup opens
    for (std::size_t i = 0; i < t.prefixes.size(); ++i) {
      const auto start = Clock::now();
      const double cpu_start = cpu_ms();
      t.results[i] = search_clips(*s.history, t.prefixes[i], Scope::all(), kRealisticNow).size();
      t.times[i].push_back(ms_since(start));
      t.cpu_times[i].push_back(cpu_ms() - cpu_start);
    }
  }
  return t;
}

void typed_letter(benchmark::State& state, Corpus corpus, std::string word, std::size_t letter) {
  const Typed* t = nullptr;
  for (auto _ : state) t = &typed(corpus, word);
  const Percentiles p = percentiles(t->times[letter]);
  std::string label = cores_label() + ", " + goal_text(p);
  if (letter > 0) {
    const double before = percentiles(t->times[letter - 1]).p50;
    state.counters["p50_x_letter_before"] = p.p50 / before;
    label += p.p50 <= before * 1.1 ? ", narrows" : ", COSTS MORE than the letter before";
  }
  state.SetLabel(label);
  report_row(state, searched(corpus), t->prefixes[letter], p, percentiles(t->cpu_times[letter]), t->results[letter],
             letter + 1 == t->prefixes.size());
}

struct Kind {
  const char* name;
  std::vector<std::string> queries;
};

const std::vector<Kind> kPasted = {
    {"1_letter", {"e", "q"}},
    {"8_letters", {"register", "function"}},
    {"several_words", {"open file descriptor", "return value of"}},
    {"scattered_letters", {"eaoitnrs", "fnctnrtn"}},
};
const std::vector<Kind> kTypedWords = {
    {"letter_by_letter", {"register", "eaoitnrs"}},
    {"non_ascii_prefix", {"\u00fcber", "syst\u00e8me", "\u0444\u0430\u0439\u043b", "\u30d5\u30a1\u30a4\u30eb", "\u6587\u4ef6"}},
};

[[maybe_unused]] const bool registered = [] {
  for (const Corpus corpus : {Corpus::Real, Corpus::Generated}) {
    const std::string corpus_name = corpus == Corpus::Real ? "real_text" : "generated";
    for (const Kind& kind : kPasted) {
      for (const std::string& query : kind.queries) {
        benchmark::RegisterBenchmark(("BM_Search/" + corpus_name + "/" + kind.name + "/" + query).c_str(), pasted, corpus, query)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      }
    }
    for (const Kind& kind : kTypedWords) {
      for (const std::string& word : kind.queries) {
        std::size_t letters = 0;
        for (std::size_t pos = 0; pos < word.size(); ++letters) (void)next_char(word, pos);
        for (std::size_t letter = 0; letter < letters; ++letter) {
          benchmark::RegisterBenchmark(
              ("BM_Typed/" + corpus_name + "/" + kind.name + "/" + word + "/" + std::to_string(letter + 1)).c_str(),
              typed_letter, corpus, word, letter)
              ->Iterations(1)
              ->Unit(benchmark::kMillisecond);
        }
      }
    }
  }
  return true;
}();

}  // namespace
