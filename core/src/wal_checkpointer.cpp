#include "kelo/core/wal_checkpointer.hpp"

#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kelo::core {

namespace {

struct CheckpointRow {
  bool busy = true;
  std::int64_t log_pages = -1;
  std::int64_t copied_pages = -1;
};

// Runs a fixed "PRAGMA wal_checkpoint(...)" statement and reads its row.
DbResult<CheckpointRow> run_checkpoint(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  CheckpointRow result;
  if (!*row) return result;
  std::optional<DbError> failure;
  std::int64_t busy = 1;
  read_into(statement->read_int(0), busy, failure);
  read_into(statement->read_int(1), result.log_pages, failure);
  read_into(statement->read_int(2), result.copied_pages, failure);
  if (failure) return std::unexpected(std::move(*failure));
  result.busy = busy != 0;
  return result;
}

// The thread's connection: never creates the file, never waits for a lock,
// syncs its checkpoints as the writer would, and has the log open.
DbResult<Connection> open_checkpoint_connection(const std::filesystem::path& path) {
  auto connection = Connection::open_existing(path);
  if (!connection) return connection;
  if (auto set = connection->execute_batch("PRAGMA busy_timeout = 0; PRAGMA synchronous = NORMAL"); !set) {
    return std::unexpected(set.error());
  }
  // A checkpoint on a connection that has not read yet does nothing.
  if (auto read = connection->query_int("SELECT count(*) FROM sqlite_schema"); !read) {
    return std::unexpected(read.error());
  }
  return connection;
}

}  // namespace

std::unique_ptr<WalCheckpointer> WalCheckpointer::attach(Connection& writer, std::filesystem::path path) {
  std::unique_ptr<WalCheckpointer> checkpointer(new WalCheckpointer(std::move(path)));
  writer.set_wal_hook(&WalCheckpointer::on_commit, checkpointer.get());
  return checkpointer;
}

WalCheckpointer::~WalCheckpointer() = default;

std::unique_lock<std::mutex> WalCheckpointer::hold() { return std::unique_lock(running_); }

std::uint64_t WalCheckpointer::completed() const { return completed_.load(); }

int WalCheckpointer::on_commit(void* self, sqlite3* db, const char* name, int pages) {
  // Runs inside the writer's commit: only a log far too long costs it time.
  if (pages >= kWriterPages) (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (pages >= kPages) static_cast<WalCheckpointer*>(self)->request();
  return SQLITE_OK;
}

void WalCheckpointer::request() {
  std::lock_guard lock(mutex_);
  due_ = true;
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    } catch (...) {
      // No thread: the writer still checkpoints a log that grew too long.
      return;
    }
  }
  wake_.notify_one();
}

void WalCheckpointer::run(std::stop_token stop) {
  // Copying the log can wait: a capture sharing the core goes first.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return due_; })) return;
      due_ = false;
    }
    std::lock_guard running(running_);
    checkpoint();
  }
}

void WalCheckpointer::checkpoint() {
  if (!connection_.is_open()) {
    auto opened = open_checkpoint_connection(path_);
    if (!opened) return;  // tried again when the next checkpoint is due
    connection_ = std::move(*opened);
  }
  // Copies what the log holds while the writer goes on appending; the
  // writer's next commit starts the log over and truncates it.
  auto copied = run_checkpoint(connection_, "PRAGMA wal_checkpoint(PASSIVE)");
  if (!copied) {
    connection_.close();
    return;
  }
  if (!copied->busy && copied->log_pages >= 0 && copied->copied_pages == copied->log_pages) completed_.fetch_add(1);
}

}  // namespace kelo::core
