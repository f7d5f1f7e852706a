/*
 * Runs the updater against one local HTTPS server that answers every GET path with whatever reply
 * the test last set for that exact path, or 404 when none is set. The server handler logs each
 * request and reads the reply table under one mutex, so tests can change replies and read the log
 * while background tasks make requests. publish() fills the feed and package routes with a release
 * signed by this fixture's signer. env_ points the updater at the server and runs every spawned
 * job on its own thread, and the destructor joins those threads.
 */
#pragma once
// The update parts on the simulated desktop, against one local HTTPS server
// that plays the web service (update policy) and the update server (feed and
// package). Each route answers what the test last put there.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "https_server.hpp"
#include "service/update_env.hpp"
#include "update_signing.hpp"

namespace kelo::test {

struct CannedReply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  // Custom handling (chunked, slow, lying lengths); replaces the above.
  std::function<void(httplib::Response&)> custom{};
};

class UpdateFixture : public AppFixture {
 protected:
  UpdateFixture() {
    // Path matching ignores the query string: the lookup uses req.path alone, so "/a?x=1" and "/a"
    // get the same reply.
    server_.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      CannedReply reply;
      {
        std::lock_guard lock(mutex_);
        // The query is rebuilt from the parsed parameters, so the logged order follows httplib's
        // params multimap (key order), not the order sent.
        requests_.push_back(req.path + (req.params.empty() ? "" : "?" + query_of(req)));
        const auto it = replies_.find(req.path);
        if (it == replies_.end()) {
          res.status = 404;
          return;
        }
        // The reply is copied and answered after the lock is released, so a slow custom handler
        // does not block reply() or requests() on the test thread.
        reply = it->second;
      }
      // A custom handler fully replaces status, headers and body; the other fields are ignored.
      if (reply.custom) return reply.custom(res);
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      res.set_content(reply.body, reply.content_type.c_str());
    });
    server_.start();
    // Clears any update policy left in the shared state, so the policy route starts from an empty
    // one.
    state().update_policy.lock()->policy = {};
    settings_.origin = server_.origin();
    settings_.public_key = signer_.public_key_line();
    settings_.running_version = "1.3.2";
    settings_.http = desktop::HttpOptions{.ca_file = TestCa::get().ca_file(), .connect_timeout_ms = 5000, .total_timeout_ms = 10000};
  }
  // Joins spawned tasks before server_, signer_ and env_ are destroyed, since those tasks may
  // still use them.
  ~UpdateFixture() override { wait_for_tasks(); }

  // Setting the same path again overwrites the earlier reply.
  void reply(const std::string& path, CannedReply canned) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(canned);
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // A published release of `package` for `version`, signed for `signed_version`.
  void publish(const std::string& version, const std::string& package, const std::string& signed_version,
               std::optional<std::string> notes = std::nullopt) {
    // The trusted comment names signed_version, which can differ from the feed's version, so tests
    // can build a signature that does not match its release.
    const std::string signature =
        signer_.sign(package, "timestamp:1765000000 file:kelo-linux-x86_64 version:" + signed_version);
    nlohmann::ordered_json feed = {
        {"version", version},
        {"notes", notes ? nlohmann::ordered_json(*notes) : nlohmann::ordered_json(nullptr)},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server_.origin() + "/pkg/kelo-linux-x86_64"},
            {"signature", to_base64({signature.begin(), signature.end()})}}}}}};
    reply("/stable/latest.json", {.body = feed.dump()});
    reply("/pkg/kelo-linux-x86_64", {.body = package, .content_type = "application/octet-stream"});
  }

  desktop::UpdateEnv& env() { return env_; }

  // Tasks run on their own threads; the fixture joins them.
  void wait_for_tasks() {
    // Threads are swapped out under the lock and joined outside it, so a running task can still
    // spawn; a task spawned during the join stays in tasks_ until the next call.
    std::vector<std::thread> tasks;
    {
      std::lock_guard lock(tasks_mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task.join();
  }
  // Counts every spawn since construction; wait_for_tasks does not reset it.
  std::size_t started_tasks() {
    std::lock_guard lock(tasks_mutex_);
    return started_;
  }

  std::vector<std::string> event_payloads(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : sim_.shell().events_named(name)) out.push_back(e.payload);
    return out;
  }

  HttpsServer server_;
  TestSigner signer_;
  desktop::UpdaterSettings settings_;
  // Members initialise in declaration order, so server_, signer_ and settings_ exist before env_;
  // the spawn thread starts as soon as it is emplaced.
  desktop::UpdateEnv env_{.state = state(),
                          .shell = sim_.shell(),
                          .system = sim_.system(),
                          .clock = sim_.clock(),
                          .app_id = "com.example.kelo",
                          .updater = {},
                          .service_http = {},
                          .spawn = [this](std::function<void()> job) {
                            std::lock_guard lock(tasks_mutex_);
                            ++started_;
                            tasks_.emplace_back(std::move(job));
                          }};

  // settings_ is copied into env_ here, so changes made after SetUp do not reach the updater.
  void SetUp() override {
    env_.updater = settings_;
    env_.service_http = settings_.http;
    env_.service_origin = server_.origin();
  }

 private:
  static std::string query_of(const httplib::Request& req) {
    std::string q;
    for (const auto& [k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
    return q;
  }

  // Guards replies_ and requests_; tasks_mutex_ separately guards tasks_ and started_.
  std::mutex mutex_;
  std::map<std::string, CannedReply> replies_;
  std::vector<std::string> requests_;
  std::mutex tasks_mutex_;
  std::vector<std::thread> tasks_;
  std::size_t started_ = 0;
};

}  // namespace kelo::test
