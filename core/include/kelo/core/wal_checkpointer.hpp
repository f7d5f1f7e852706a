#pragma once
// Keeps the write-ahead log of the history database short without making the
// writer pay for it. SQLite folds the log into the database on the commit
// that lets it pass 1000 pages: that commit then copies megabytes and syncs
// twice. Here the writing connection only notices the size; a thread of its
// own, on a second connection, runs the same passive checkpoint, which never
// blocks the writer. As before, the writer's next commit starts the log over
// (truncating it, "journal_size_limit" 0), and commits reach the disk at a
// checkpoint.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "kelo/core/sqlite.hpp"

namespace kelo::core {

class WalCheckpointer {
 public:
  // Log pages at which the thread checkpoints (SQLite's own default), and at
  // which the writer, should the thread fall far behind, does it itself.
  static constexpr int kPages = 1000;
  static constexpr int kWriterPages = 4 * kPages;

  // Takes over the checkpoints of `writer`, an open connection to the
  // database file at `path`. The thread starts with the first checkpoint due.
  // Must be dropped before `writer` closes.
  static std::unique_ptr<WalCheckpointer> attach(Connection& writer, std::filesystem::path path);

  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  // Waits for a running checkpoint to end.
  ~WalCheckpointer();

  // Keeps the thread from checkpointing while held, so that a checkpoint of
  // the writer's own is not refused as busy.
  std::unique_lock<std::mutex> hold();

  // Checkpoints the thread has run that copied the whole log.
  std::uint64_t completed() const;

 private:
  explicit WalCheckpointer(std::filesystem::path path) : path_(std::move(path)) {}
  static int on_commit(void* self, sqlite3* db, const char* name, int pages);
  void request();
  void run(std::stop_token stop);
  void checkpoint();

  const std::filesystem::path path_;
  std::mutex mutex_;  // due_ and starting the thread
  std::condition_variable_any wake_;
  bool due_ = false;
  std::atomic<std::uint64_t> completed_ = 0;
  std::mutex running_;  // held while a checkpoint runs
  Connection connection_;  // the thread's own
  std::jthread thread_;    // last: joined before the rest goes
};

}  // namespace kelo::core
