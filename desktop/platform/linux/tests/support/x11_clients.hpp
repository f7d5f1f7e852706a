#pragma once
// What the real-X tests do beside the program: run a client (xclip) and read
// what it prints, and wait until the clipboard changed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "kelo/platform/clipboard.hpp"

namespace kelo::test {

// Runs a shell command; what it printed on standard output.
inline std::string run_client(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Waits (3 s at most) until the clipboard's sequence number moves past `before`.
inline bool clipboard_changed_since(platform::Clipboard& clipboard, std::uint64_t before) {
  for (int i = 0; i < 300; ++i) {
    if (clipboard.sequence_number() != before) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace kelo::test
