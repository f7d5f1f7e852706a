#pragma once
// The resident memory of this process, as /proc/self/status reports it.
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>

namespace kelo::test {

// Whether peak memory says something about the code: a sanitizer's shadow
// memory and quarantine dwarf what is measured.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryIsMeaningful = false;
#else
inline constexpr bool kPeakMemoryIsMeaningful = true;
#endif

// One figure of /proc/self/status ("VmHWM", "VmRSS"), in bytes.
inline std::size_t status_bytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return 0;
  char line[256];
  std::size_t kib = 0;
  const std::size_t length = std::char_traits<char>::length(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::char_traits<char>::compare(line, field, length) == 0 && line[length] == ':' &&
        std::sscanf(line + length + 1, "%zu", &kib) == 1) {
      break;
    }
  }
  std::fclose(status);
  return kib * 1024;
}

// The peak resident memory of this process so far, in bytes.
inline std::size_t peak_resident_bytes() { return status_bytes("VmHWM"); }

inline std::size_t resident_bytes() { return status_bytes("VmRSS"); }

// Starts the peak again from the memory resident now.
inline void restart_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kelo::test
