// A stand-in tray for the end-to-end tests: serves the StatusNotifierWatcher
// (with a host registered) until SIGTERM, prints "ready" once it owns the
// name, then, for the first item that registers, one line per menu entry
// ("---" for a separator) as soon as the menu has any. Then each line
// "click LABEL" on standard input clicks that entry as a desktop's tray does
// (with no time), and prints "clicked LABEL" or "no LABEL".
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "fake_tray_host.hpp"

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // the watcher's thread too

  kelo::test::FakeTrayHost host;
  if (!host.serving()) {
    std::cerr << "cannot own org.kde.StatusNotifierWatcher\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  std::thread reader([&] {
    auto item = host.wait_for_item(std::chrono::minutes(5));
    if (!item) return;
    kelo::test::TrayMenuClient client(*item);
    std::vector<kelo::test::TrayEntry> menu;
    for (int attempt = 0; attempt < 500 && menu.empty(); ++attempt) {
      if (auto entries = client.entries(); entries && !entries->empty()) {
        menu = std::move(*entries);
        for (const auto& entry : menu) {
          if (entry.visible) std::cout << (entry.separator ? "---" : entry.label) << '\n';
        }
        std::cout << std::flush;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.starts_with("click ")) continue;
      const std::string label = line.substr(6);
      bool clicked = false;
      for (const auto& entry : menu) {
        if (entry.label == label) clicked = client.click(entry.id);
      }
      std::cout << (clicked ? "clicked " : "no ") << label << std::endl;
    }
  });
  int signal = 0;
  sigwait(&stop, &signal);
  // The reader may still wait for an item: leave without joining it.
  std::cout.flush();
  std::_Exit(0);
}
