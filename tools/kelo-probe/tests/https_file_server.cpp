// A small HTTPS server for the probe's shell tests: answers GET and POST on
// 127.0.0.1 from the files of a folder (PATH: the body, PATH.status: the
// status code), keeps each POST body in PATH.request, and stops by itself.
//   kelo-test-https-server CERT KEY ROOT PORT_FILE SECONDS
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void answer(const fs::path& root, const httplib::Request& req, httplib::Response& res) {
  if (req.path.find("..") != std::string::npos) {
    res.status = 400;
    return;
  }
  const fs::path file = root / req.path.substr(1);
  if (req.method == "POST") std::ofstream(file.string() + ".request", std::ios::binary) << req.body;
  const auto status = read(file.string() + ".status");
  const auto body = read(file);
  if (!status && !body) {
    res.status = 404;
    return;
  }
  res.status = status ? std::stoi(*status) : 200;
  if (body) res.set_content(*body, "application/octet-stream");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: kelo-test-https-server CERT KEY ROOT PORT_FILE SECONDS\n";
    return 2;
  }
  const fs::path root = argv[3];
  httplib::SSLServer server(argv[1], argv[2]);
  const auto handler = [&](const httplib::Request& req, httplib::Response& res) { answer(root, req, res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 1;
  std::thread stopper([&server, seconds = std::stoi(argv[5])] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    server.stop();
  });
  stopper.detach();
  std::ofstream(argv[4]) << port << '\n';
  server.listen_after_bind();
  return 0;
}
