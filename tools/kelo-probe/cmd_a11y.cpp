// What the program's windows tell assistive technology (AT-SPI), as a
// screen reader reads them:
// "a11y-list NAME" prints the name of each item of the list named NAME in the
// program's active window, in order, one per line; nothing when no such list
// shows there. "a11y-alert" prints the text of each alert that shows there
// (a warning the popup gives before it pastes), one per line; with --shown,
// in every window of the program on the screen (the guard's card never has
// the focus).
#include <atspi/atspi.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "probe.hpp"

namespace kelo::probe {
namespace {

// The tree of a window is small; the bounds guard against a cycle or a flood.
constexpr int kMaxDepth = 64;
constexpr int kMaxNodes = 20000;

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using Node = std::unique_ptr<AtspiAccessible, Unref>;

std::string name_of(AtspiAccessible* node) {
  gchar* name = atspi_accessible_get_name(node, nullptr);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

std::vector<Node> children_of(AtspiAccessible* node) {
  std::vector<Node> out;
  const gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) out.emplace_back(child);
  }
  return out;
}

struct Search {
  std::string list_name;
  int nodes = 0;
  std::vector<std::string> items{};
  bool found = false;

  // The items of a list may sit in groups below it.
  void collect_items(AtspiAccessible* node, int depth) {
    if (depth > kMaxDepth || ++nodes > kMaxNodes) return;
    for (const Node& child : children_of(node)) {
      if (atspi_accessible_get_role(child.get(), nullptr) == ATSPI_ROLE_LIST_ITEM) {
        items.push_back(name_of(child.get()));
      } else {
        collect_items(child.get(), depth + 1);
      }
    }
  }

  void find_list(AtspiAccessible* node, int depth) {
    if (found || depth > kMaxDepth || ++nodes > kMaxNodes) return;
    const AtspiRole role = atspi_accessible_get_role(node, nullptr);
    if ((role == ATSPI_ROLE_LIST_BOX || role == ATSPI_ROLE_LIST) && name_of(node) == list_name) {
      found = true;
      collect_items(node, depth);
      return;
    }
    for (const Node& child : children_of(node)) find_list(child.get(), depth + 1);
  }
};

// The text below a node, its text parts joined in order.
std::string text_below(AtspiAccessible* node, int depth) {
  if (depth > kMaxDepth) return {};
  std::string out;
  if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
    if (gchar* part = atspi_text_get_text(text, 0, -1, nullptr)) {
      out = part;
      g_free(part);
    }
    g_object_unref(text);
  }
  // WebKit's object replacement character stands for each child with text of its own.
  if (!out.empty() && out.find("\uFFFC") == std::string::npos) return out;
  out.clear();
  for (const Node& child : children_of(node)) out += text_below(child.get(), depth + 1);
  return out;
}

void find_alerts(AtspiAccessible* node, int depth, int& nodes, std::vector<std::string>& alerts) {
  if (depth > kMaxDepth || ++nodes > kMaxNodes) return;
  const AtspiRole role = atspi_accessible_get_role(node, nullptr);
  if (role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_NOTIFICATION) {
    alerts.push_back(text_below(node, depth));
    return;
  }
  for (const Node& child : children_of(node)) find_alerts(child.get(), depth + 1, nodes, alerts);
}

// Calls `visit` with each window of the program in `state`.
template <class Visit>
void for_windows(AtspiStateType state, Visit visit) {
#if defined(__SANITIZE_ADDRESS__)
  // libatspi keeps for good a few bytes of the bus messages it handles
  // during our calls: its leak, which the sanitizer build would count as ours.
  const __lsan::ScopedDisabler library_leaks;
#endif
  if (atspi_init() > 1) fail("the accessibility bus cannot be reached");
  atspi_set_timeout(5000, 5000);
  const Node desktop(atspi_get_desktop(0));
  if (!desktop) fail("no accessible desktop");
  for (const Node& application : children_of(desktop.get())) {
    std::string name = name_of(application.get());
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (name != "kelo") continue;
    for (const Node& window : children_of(application.get())) {
      std::unique_ptr<AtspiStateSet, Unref> states(atspi_accessible_get_state_set(window.get()));
      if (states && atspi_state_set_contains(states.get(), state)) visit(window.get());
    }
  }
}

int a11y_list(const Args& args) {
  if (args.positional().size() != 1) fail("usage: a11y-list NAME");
  Search search{.list_name = args.positional()[0]};
  for_windows(ATSPI_STATE_ACTIVE, [&](AtspiAccessible* window) { search.find_list(window, 0); });
  for (const std::string& item : search.items) std::printf("%s\n", item.c_str());
  return 0;
}

int a11y_alert(const Args& args) {
  if (!args.positional().empty()) fail("usage: a11y-alert [--shown]");
  std::vector<std::string> alerts;
  int nodes = 0;
  const AtspiStateType state = args.flag("--shown") ? ATSPI_STATE_SHOWING : ATSPI_STATE_ACTIVE;
  for_windows(state, [&](AtspiAccessible* window) { find_alerts(window, 0, nodes, alerts); });
  for (const std::string& alert : alerts) std::printf("%s\n", alert.c_str());
  return 0;
}

const Registration kA11yList({"a11y-list", "NAME", {}, a11y_list});
const Registration kA11yAlert({"a11y-alert", "[--shown]", {}, a11y_alert});

}  // namespace
}  // namespace kelo::probe
