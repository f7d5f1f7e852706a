/*
 * Finds the program file that a process's arguments or name point to, and reads an ELF program's
 * dynamic section to tell whether it lists a needed library whose name starts with a prefix.
 * program_needs_library checks the ELF identification and hands the file to needs_library with the
 * 32-bit or 64-bit structures. needs_library reads the program headers, then the dynamic entries,
 * then maps the string table's address to a file offset before comparing names. Every read goes
 * through ReadOnlyFile, which accepts only regular files.
 */
#include "program_file.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace kelo::platform::linux_desktop {

namespace {

// Programs have about a dozen; the bound only stops a made-up header.
constexpr std::size_t kMaxProgramHeaders = 256;

// stat follows links, and any error counts as not a regular file.
bool is_regular_file(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A file opened for reading without waiting (a FIFO named in its place
// would block an ordinary open) and read only when it is a regular file.
class ReadOnlyFile {
 public:
  // fstat checks the descriptor actually opened, so a path replaced after opening is judged by
  // what was opened.
  explicit ReadOnlyFile(const std::string& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
    struct stat status {};
    if (fd_ >= 0 && (fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool is_open() const { return fd_ >= 0; }

  // Exactly `size` bytes from `offset`, else false.
  bool read(void* out, std::size_t size, std::uint64_t offset) const {
    constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    // Offset plus size must stay within off_t, so an offset at the maximum with size 1 is refused.
    if (offset > kMaxOffset || size > kMaxOffset - offset) return false;
    auto* bytes = static_cast<char*>(out);
    while (size > 0) {
      const ssize_t n = pread(fd_, bytes, size, static_cast<off_t>(offset));
      // A short read continues from where it stopped; end of file or an error returns false, so a
      // truncated file fails.
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
};

template <typename Header, typename Segment, typename Dynamic>
bool needs_library(const ReadOnlyFile& file, std::string_view prefix) {
  Header header{};
  if (!file.read(&header, sizeof header, 0)) return false;
  // The entry size must equal the structure's size for the raw array read to line up.
  if (header.e_phentsize != sizeof(Segment) || header.e_phnum == 0 || header.e_phnum > kMaxProgramHeaders) return false;
  std::vector<Segment> segments(header.e_phnum);
  if (!file.read(segments.data(), segments.size() * sizeof(Segment), header.e_phoff)) return false;

  const Segment* dynamic_segment = nullptr;
  for (const Segment& segment : segments) {
    // With several PT_DYNAMIC headers, the last one is used.
    if (segment.p_type == PT_DYNAMIC) dynamic_segment = &segment;
  }
  if (!dynamic_segment || dynamic_segment->p_filesz < sizeof(Dynamic) || dynamic_segment->p_filesz > kMaxDynamicBytes) {
    return false;  // no dynamic section: a static program needs no library
  }
  // A size that is not a whole number of entries is cut down, so 100 bytes of 16-byte entries give
  // 6.
  std::vector<Dynamic> entries(dynamic_segment->p_filesz / sizeof(Dynamic));
  if (!file.read(entries.data(), entries.size() * sizeof(Dynamic), dynamic_segment->p_offset)) return false;

  // Only the first DT_STRTAB and DT_STRSZ before DT_NULL count.
  std::optional<std::uint64_t> table_address, table_size;
  for (const Dynamic& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_STRTAB && !table_address) table_address = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ && !table_size) table_size = entry.d_un.d_val;
  }
  if (!table_address || !table_size) return false;
  // The names' table is given by its address in memory: its place in the
  // file is found through the loaded segment that holds it.
  std::optional<std::uint64_t> table_offset;
  for (const Segment& segment : segments) {
    if (segment.p_type == PT_LOAD && *table_address >= segment.p_vaddr &&
        *table_address - segment.p_vaddr < segment.p_filesz) {
      // With the table at address 0x4000 inside a segment at 0x3000 whose file offset is 0x2000,
      // the table starts at file offset 0x3000.
      table_offset = segment.p_offset + (*table_address - segment.p_vaddr);
      break;
    }
  }
  if (!table_offset) return false;

  // Only prefix.size() bytes of each name are read, so the prefix "libX" matches "libX11.so.6".
  std::string start(prefix.size(), '\0');
  for (const Dynamic& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag != DT_NEEDED) continue;
    const std::uint64_t at = entry.d_un.d_val;
    std::uint64_t offset = 0;
    // Names starting past the table, or too close to its end to hold the prefix, are skipped, as
    // is an offset whose sum overflows.
    if (at >= *table_size || *table_size - at < prefix.size() || __builtin_add_overflow(*table_offset, at, &offset)) {
      continue;
    }
    if (file.read(start.data(), start.size(), offset) && start == prefix) return true;
  }
  return false;
}

}  // namespace

// An absolute first argument naming a regular file is returned as it is. Otherwise the first
// argument's last path part and then the process name are each looked for in
// kSystemProgramFolders, in that order.
std::optional<std::string> named_program_file(std::span<const std::string> arguments, std::string_view process_name) {
  std::string_view names[2] = {{}, process_name};
  if (!arguments.empty()) {
    const std::string& first = arguments.front();
    if (first.starts_with('/') && is_regular_file(first)) return first;
    // With no slash, rfind gives npos, and npos plus one is 0, which keeps the whole argument.
    names[0] = std::string_view(first).substr(first.rfind('/') + 1);
  }
  for (const std::string_view name : names) {
    // Skipping empty names, ".", ".." and names with a slash keeps each joined path directly
    // inside its folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) continue;
    for (const std::string_view folder : kSystemProgramFolders) {
      std::string path = std::string(folder) + "/" + std::string(name);
      if (is_regular_file(path)) return path;
    }
  }
  return std::nullopt;
}

// Relative paths give none; realpath resolves links and dot parts, and the result must still be a
// regular file.
std::optional<std::string> real_file_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  // The kernel bounds the links followed (ELOOP) and the path's length.
  const std::unique_ptr<char, decltype(&std::free)> real(realpath(std::string(path).c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  std::string out(real.get());
  if (!is_regular_file(out)) return std::nullopt;
  return out;
}

bool program_needs_library(const std::string& path, std::string_view prefix) {
  const ReadOnlyFile file(path);
  if (!file.is_open()) return false;
  unsigned char ident[EI_NIDENT]{};
  if (!file.read(ident, sizeof ident, 0) || std::string_view(reinterpret_cast<const char*>(ident), SELFMAG) != ELFMAG) {
    return false;
  }
  // The headers are read as native structures without swapping bytes, so only files in the
  // machine's own byte order are read.
  constexpr unsigned char kNativeOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != kNativeOrder) return false;
  switch (ident[EI_CLASS]) {
    case ELFCLASS64: return needs_library<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(file, prefix);
    case ELFCLASS32: return needs_library<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(file, prefix);
    default: return false;
  }
}

}  // namespace kelo::platform::linux_desktop
