// The diagnostics text of a log folder and revealing a path in the file
// manager, on this machine.
#include <iostream>

#include "state/app_context.hpp"
#include "linux_system.hpp"
#include "opener.hpp"
#include "probe.hpp"
#include "service/diagnostics.hpp"

namespace kelo::probe {
namespace {

int diagnostics(const Args& args) {
  if (!args.positional().empty()) fail("usage: diagnostics --logs DIR --now MS [--paused] [--no-fast-append]");
  const std::filesystem::path logs = args.required("--logs");
  desktop::DiagnosticsInputs inputs{
      .product_name = std::string(desktop::kProductName),
      .version = std::string(desktop::kAppVersion),
      .os = platform::linux_desktop::LinuxSystem().os_version_parts(),
      .paused = args.flag("--paused"),
      .fast_append = !args.flag("--no-fast-append"),
      .now_ms = parse_integer(args.required("--now")),
      .log_text = desktop::read_log_texts(logs)};
  write_stdout(desktop::diagnostics_text(inputs));
  return 0;
}

// Waits for the file manager or xdg-open, which the program never does.
int reveal(const Args& args) {
  if (args.positional().size() != 1) fail("usage: reveal PATH");
  if (auto revealed = platform::linux_desktop::reveal_in_file_manager(args.positional()[0]); !revealed) {
    std::cout << "failed: " << revealed.error().text << '\n';
  } else {
    std::cout << "revealed\n";
  }
  return 0;
}

const Registration kDiagnostics({"diagnostics", "--logs DIR --now MS [--paused] [--no-fast-append]",
                                 {"--logs", "--now"}, diagnostics});
const Registration kReveal({"reveal", "PATH", {}, reveal});

}  // namespace
}  // namespace kelo::probe
