// A program's own file tells the libraries it needs; what a process says of
// itself tells which file that is.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "program_file.hpp"
#include "temp_folder.hpp"

using namespace kelo::platform::linux_desktop;

namespace {

std::string own_program() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// This test program needs the C library, by its file, and so does a copy
// of the shell's; a library it does not need, a file that is no program or
// a damaged copy needs none; nothing but a regular file is read, and a FIFO
// is no wait.
TEST(ProgramFile, NeedsWhatItsDynamicSectionNames) {
  const kelo::test::TempFolder folder;
  const std::optional<std::string> shell = named_program_file(std::vector<std::string>{"sh"}, "sh");
  ASSERT_TRUE(shell);
  const std::string program = kelo::test::read_file(*shell);
  ASSERT_GT(program.size(), sizeof(Elf64_Ehdr));
  const auto copy = [&](std::string_view name, auto change) {
    std::string bytes = program;
    change(*reinterpret_cast<Elf64_Ehdr*>(bytes.data()), bytes);
    kelo::test::write_file(folder / name, bytes);
    return (folder / name).string();
  };
  const auto unchanged = [](Elf64_Ehdr&, std::string&) {};
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  kelo::test::write_file(folder / "text", "#!/bin/sh\necho libc.so.6\n");
  const struct {
    std::string path;
    std::string_view prefix;
    bool needed;
  } cases[] = {
      {own_program(), "libc.so", true},
      {own_program(), "libvte-2.91", false},
      {own_program(), "libc.so.60", false},
      {copy("copy", unchanged), "libc.so", true},
      {copy("cut", [](Elf64_Ehdr&, std::string& b) { b.resize(256); }), "libc.so", false},
      {copy("many-headers", [](Elf64_Ehdr& h, std::string&) { h.e_phnum = 0xffff; }), "libc.so", false},
      {copy("far-headers", [](Elf64_Ehdr& h, std::string&) { h.e_phoff = ~0ull - 8; }), "libc.so", false},
      {copy("other-order", [](Elf64_Ehdr&, std::string& b) { b[EI_DATA] = ELFDATA2MSB; }), "libc.so", false},
      {(folder / "text").string(), "libc.so", false},
      {(folder / "fifo").string(), "libc.so", false},
      {folder.path().string(), "libc.so", false},
      {(folder / "missing").string(), "libc.so", false},
  };
  for (const auto& c : cases) EXPECT_EQ(program_needs_library(c.path, c.prefix), c.needed) << c.path;
}

// An absolute first argument names its file; a bare name (the argument's
// last part, or else the process's name) is looked for in the system's
// program folders only.
TEST(ProgramFile, TheProgramAProcessNames) {
  const auto in_system_folders = [](const std::optional<std::string>& path, std::string_view name) {
    if (!path) return false;
    const std::filesystem::path file(*path);
    return file.filename() == name &&
           std::ranges::find(kSystemProgramFolders, file.parent_path().string()) != std::end(kSystemProgramFolders);
  };
  using Arguments = std::vector<std::string>;
  EXPECT_EQ(named_program_file(Arguments{own_program(), "-x"}, "whatever"), own_program());
  EXPECT_TRUE(in_system_folders(named_program_file(Arguments{"sh", "-c", ":"}, "sh"), "sh"));
  EXPECT_TRUE(in_system_folders(named_program_file(Arguments{"/no/such/folder/sh"}, "x"), "sh"));
  EXPECT_TRUE(in_system_folders(named_program_file(Arguments{"./sh"}, "x"), "sh"));
  EXPECT_TRUE(in_system_folders(named_program_file(Arguments{"-sh"}, "sh"), "sh"));  // a login shell
  EXPECT_TRUE(in_system_folders(named_program_file(Arguments{}, "sh"), "sh"));
  // A program beside this one is no system program, whatever its name.
  const std::string own_name = std::filesystem::path(own_program()).filename().string();
  EXPECT_FALSE(named_program_file(Arguments{own_name}, own_name));
  EXPECT_FALSE(named_program_file(Arguments{".."}, ".."));
  EXPECT_FALSE(named_program_file(Arguments{"/"}, ""));
  EXPECT_FALSE(named_program_file(Arguments{}, "a/sh"));
  EXPECT_FALSE(named_program_file(Arguments{}, ""));
}

// A link is followed to the real file, through every link on the way (as
// Debian's x-terminal-emulator goes through /etc/alternatives); anything
// else is no program file.
TEST(ProgramFile, TheRealFileOfALink) {
  const kelo::test::TempFolder folder;
  const auto path = [&](std::string_view name) { return (folder / name).string(); };
  kelo::test::write_file(folder / "terminal", "#!/bin/sh\n");
  std::filesystem::create_directory(folder / "alternatives");
  std::filesystem::create_symlink(path("terminal"), folder / "alternatives" / "emulator");
  std::filesystem::create_symlink("alternatives/emulator", folder / "emulator");  // relative to its folder
  std::filesystem::create_symlink(path("missing"), folder / "dangling");
  std::filesystem::create_symlink(path("loop"), folder / "loop");
  std::filesystem::create_symlink(folder.path(), folder / "folder");
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const std::string real = (std::filesystem::canonical(folder.path()) / "terminal").string();
  EXPECT_EQ(real_file_path(path("emulator")), real);
  EXPECT_EQ(real_file_path(path("folder/alternatives/../emulator")), real);
  EXPECT_EQ(real_file_path(path("terminal")), real);
  for (const std::string& none : {path("dangling"), path("loop"), path("folder"), path("fifo"), std::string("emulator"),
                                  std::string("./emulator"), std::string()}) {
    EXPECT_FALSE(real_file_path(none)) << none;
  }
}

}  // namespace
