#pragma once
// HTTPS test servers: cpp-httplib on 127.0.0.1 with a port the system picks,
// under a certificate authority made once per test program.

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "temp_folder.hpp"

namespace kelo::test {

class TestCa {
 public:
  static const TestCa& get() {
    static const TestCa ca;
    return ca;
  }
  std::string ca_file() const { return (folder_ / "ca.pem").string(); }
  std::string cert_file() const { return (folder_ / "server.pem").string(); }
  std::string key_file() const { return (folder_ / "server.key").string(); }

 private:
  TestCa() {
    const std::string command = std::string(KELO_SOURCE_DIR) + "/scripts/make-test-ca " + folder_.path().string();
    if (std::system(command.c_str()) != 0) std::abort();
  }
  TempFolder folder_;
};

class HttpsServer {
 public:
  HttpsServer() : server_(TestCa::get().cert_file().c_str(), TestCa::get().key_file().c_str()) {
    server_.set_read_timeout(5, 0);
    server_.set_write_timeout(5, 0);
  }
  ~HttpsServer() { stop(); }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  httplib::SSLServer& routes() { return server_; }

  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits in 10 ms steps, at most 500 times (about five seconds), until the server runs; it does
    // not fail when the time runs out.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void stop() {
    // Returns early when start never ran, so destroying an unstarted server does nothing.
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kelo::test
