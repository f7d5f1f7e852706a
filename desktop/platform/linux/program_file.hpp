#pragma once
// What a program's own file says about the libraries it uses: for a process
// whose map in /proc cannot be read (another user's, a non-dumpable one),
// the libraries its program file needs directly (its ELF DT_NEEDED entries)
// stand in for the ones it has loaded. Which file that is comes from what
// the process says of itself, so the file is only read, never run, and a
// read of it is bounded and never waits.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelo::platform::linux_desktop {

// The folders a name without a path is looked for in, in this order (sudo's
// secure path).
inline constexpr std::string_view kSystemProgramFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                            "/usr/bin",       "/sbin",           "/bin"};

// The program file a process names: the first of its arguments when that is
// the absolute path of a regular file, else the first regular file in
// kSystemProgramFolders named as that argument's last part, or else as its
// process name. None when nothing is found.
std::optional<std::string> named_program_file(std::span<const std::string> arguments, std::string_view process_name);

// The real file an absolute path stands for, every link on its way followed
// ("/usr/bin/x-terminal-emulator" is "/usr/bin/terminator" through
// /etc/alternatives): only links are read, never the file. None for a path
// that is not absolute or names no regular file.
std::optional<std::string> real_file_path(std::string_view path);

// Whether the ELF file at `path` (a program or a library of this machine's
// byte order, 32 or 64 bits) needs directly a library whose file name begins
// with `prefix`. False for anything else, also a file that cannot be read;
// only a regular file is read, and at most its headers, its dynamic section
// (kMaxDynamicBytes) and the start of each needed library's name.
inline constexpr std::size_t kMaxDynamicBytes = 64u << 10;
bool program_needs_library(const std::string& path, std::string_view prefix);

}  // namespace kelo::platform::linux_desktop
