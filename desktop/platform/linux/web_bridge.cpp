#include "web_bridge.hpp"

#include <nlohmann/json.hpp>

#include <atomic>

#include "kelo/platform/host_commands.hpp"

namespace kelo::platform::linux_desktop {

namespace {

using nlohmann::json;

std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string json_text(std::string_view text) { return dump(json(std::string(text))); }

// Nesting depth of a JSON text, counted outside strings; stops past `limit`.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// The code unit of a "\\uXXXX" escape at `at`.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = g_ascii_xdigit_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return unit;
}

// The text of the JSON number at `at`, when there is one there.
std::optional<std::string_view> json_number_at(std::string_view text, std::size_t at) {
  const std::size_t start = at;
  const auto digits = [&] {
    const std::size_t from = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > from;
  };
  if (at < text.size() && text[at] == '-') ++at;
  if (at < text.size() && text[at] == '0') ++at;
  else if (!digits()) return std::nullopt;
  if (at < text.size() && text[at] == '.' && (++at, !digits())) return std::nullopt;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return std::nullopt;
  }
  return text.substr(start, at - start);
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The number given as "id" in the message object, found without reading the
// message as JSON: a call that does not read still gets its answer.
std::optional<std::string> call_id_in(std::string_view text) {
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') ++depth;
    else if (c == ']' || c == '}') --depth;
    if (c != '"') continue;
    const std::size_t start = i + 1;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;
    }
    if (depth != 1 || i >= text.size() || text.substr(start, i - start) != "id") continue;
    std::size_t at = i + 1;
    while (at < text.size() && is_json_space(text[at])) ++at;
    if (at >= text.size() || text[at] != ':') continue;
    ++at;
    while (at < text.size() && is_json_space(text[at])) ++at;
    if (const auto number = json_number_at(text, at)) return std::string(*number);
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether a JSON number text is an integer in the signed 64-bit range.
bool is_call_integer(std::string_view number) {
  const json value = json::parse(number, nullptr, false);
  return value.is_number_integer() &&
         !(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX));
}

// The answer to a message that does not read, when it names its id.
std::optional<PageMessage> unreadable_call(std::string_view text, std::string_view why) {
  auto id = call_id_in(text);
  if (!id) return std::nullopt;
  PageInvoke call;
  call.refusal = is_call_integer(*id) ? std::string(why) : std::string(kIdNotInteger);
  call.id = std::move(*id);
  return call;
}

std::atomic<std::size_t> live_messages{0};

void release_message(gpointer serialized) {
  g_bytes_unref(static_cast<GBytes*>(serialized));
  live_messages.fetch_sub(1);
}

void send_to_page(WebKitWebView* view, std::string message) {
  if (!g_utf8_validate(message.data(), static_cast<gssize>(message.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(message.data(), static_cast<gssize>(message.size()));
    message = valid;
    g_free(valid);
  }
  // The string is the message itself (JSON holds no raw NUL), not a copy.
  auto* text = new std::string(std::move(message));
  GVariant* value = g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
      +[](gpointer owned) { delete static_cast<std::string*>(owned); }, text);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "message", value);
  GVariant* tree = g_variant_ref_sink(g_variant_builder_end(&args));
  // Serialised here rather than by WebKit, so that the one copy of the
  // message it keeps is counted until it is released.
  GBytes* serialized = g_variant_get_data_as_bytes(tree);
  g_variant_unref(tree);
  live_messages.fetch_add(1);
  // WebKit does not take a floating reference: without our own, every reply
  // and event would stay in memory for good.
  GVariant* arguments = g_variant_ref_sink(g_variant_new_from_data(
      G_VARIANT_TYPE("a{sv}"), g_bytes_get_data(serialized, nullptr), g_bytes_get_size(serialized), TRUE,
      release_message, serialized));
  // A page without the bridge function simply does not hear it.
  webkit_web_view_call_async_javascript_function(view, "window.__kelo_receive(message)", -1, arguments, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  g_variant_unref(arguments);
}

// The text with every "\\uXXXX" escape of a lone UTF-16 surrogate written as
// U+FFFD; pairs and everything else as they were.
std::string with_lone_surrogates_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      continue;
    }
    if (c == '"') in_string = false;
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const std::optional<unsigned> unit = escaped_unit(text, i);
    if (!unit) {  // any other escape, copied whole so that its second character is not read again
      out.append(text.substr(i, 2));
      ++i;
      continue;
    }
    const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
    const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
    const std::optional<unsigned> next = high ? escaped_unit(text, i + 6) : std::nullopt;
    if (high && next && *next >= 0xDC00 && *next <= 0xDFFF) {
      out.append(text.substr(i, 12));  // a pair
      i += 11;
    } else if (high || low) {
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(text.substr(i, 6));
      i += 5;
    }
  }
  return out;
}

}  // namespace

std::size_t live_page_messages() { return live_messages.load(); }

std::optional<PageMessage> parse_page_message(std::string_view text) {
  if (!nesting_within(text, kMaxMessageDepth)) return unreadable_call(text, kCallTooDeep);
  std::string readable = with_lone_surrogates_replaced(text);
  if (!g_utf8_validate(readable.data(), static_cast<gssize>(readable.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(readable.data(), static_cast<gssize>(readable.size()));
    readable = valid;
    g_free(valid);
  }
  const json message = json::parse(readable, nullptr, false);
  if (message.is_discarded()) return unreadable_call(readable, kCallNotJson);
  if (!message.is_object()) return std::nullopt;
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return std::nullopt;
  if (*kind == "listen" || *kind == "unlisten") {
    const auto event = message.find("event");
    if (event == message.end() || !event->is_string()) return std::nullopt;
    return PageListen{event->get<std::string>(), *kind == "listen"};
  }
  if (*kind == "ready") return PageReady{};
  if (*kind != "invoke") return std::nullopt;
  // Without a number to answer to, the page could not match an answer.
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number()) return std::nullopt;
  PageInvoke call;
  call.id = dump(*id);
  if (!is_call_integer(call.id)) call.refusal = std::string(kIdNotInteger);
  if (const auto command = message.find("command"); command != message.end() && command->is_string()) {
    call.command = command->get<std::string>();
  }
  if (const auto args = message.find("args"); args != message.end() && args->is_object()) {
    call.args_json = dump(*args);
  }
  return call;
}

std::string reply_message(std::string_view id_json, bool ok, std::string_view value_json) {
  // The value is JSON text already; anything else would break the page's reader.
  if (!json::accept(value_json)) {
    return reply_message(id_json, false, json_text("the command gave an answer that is not JSON"));
  }
  return R"({"kind":"reply","id":)" + std::string(id_json) +
         (ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)") + std::string(value_json) + "}";
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  const std::string payload = json::accept(payload_json) ? std::string(payload_json) : "null";
  return R"({"kind":"event","event":)" + json_text(event) + R"(,"payload":)" + payload + "}";
}

// ---- the bridge ---------------------------------------------------------

struct WebBridge::Shared {
  GtkLoop* loop;
  GtkWindows* windows;  // main thread only; none once the bridge is gone
  std::mutex mutex;     // for the handlers below, set from any thread
  CommandHandler command;
  CommandAccess access;
  std::string app_name;
  std::string app_version;
};

// Answers once, from any thread, through the loop, to the page load that asked.
class WebBridge::PageResponder final : public Responder {
 public:
  PageResponder(std::shared_ptr<Shared> shared, std::string label, std::uint64_t load, std::string id,
                std::string command)
      : shared_(std::move(shared)), label_(std::move(label)), load_(load), id_(std::move(id)), command_(std::move(command)) {}
  ~PageResponder() override { answer(false, json_text(command_ + " did not answer")); }

  void resolve(std::string json_value) override { answer(true, std::move(json_value)); }
  void reject(std::string json_value) override { answer(false, std::move(json_value)); }

 private:
  void answer(bool ok, std::string value) {
    {
      std::lock_guard lock(mutex_);
      if (answered_) return;
      answered_ = true;
    }
    auto message = reply_message(id_, ok, value);
    auto deliver = [shared = shared_, label = label_, load = load_, message = std::move(message)] {
      if (!shared->windows) return;
      WebWindow* window = shared->windows->find(label);
      if (window && window->load == load) send_to_page(window->view, message);
    };
    if (shared_->loop->on_main_thread()) deliver();
    else shared_->loop->post(std::move(deliver));
  }

  std::shared_ptr<Shared> shared_;
  std::string label_;
  std::uint64_t load_;
  std::string id_;
  std::string command_;
  std::mutex mutex_;
  bool answered_ = false;
};

WebBridge::WebBridge(GtkLoop& loop, GtkWindows& windows)
    : loop_(loop), windows_(windows), shared_(std::make_shared<Shared>()) {
  shared_->loop = &loop;
  shared_->windows = &windows;
}

WebBridge::~WebBridge() { shared_->windows = nullptr; }

void WebBridge::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->command = std::move(handler);
}

void WebBridge::set_command_access(CommandAccess access) {
  std::lock_guard lock(shared_->mutex);
  shared_->access = std::move(access);
}

void WebBridge::set_app_info(std::string name, std::string version) {
  std::lock_guard lock(shared_->mutex);
  shared_->app_name = std::move(name);
  shared_->app_version = std::move(version);
}

void WebBridge::receive(WebWindow& window, std::string_view text) {
  auto message = parse_page_message(text);
  if (!message) return;
  if (auto* call = std::get_if<PageInvoke>(&*message)) return invoke(window, std::move(*call));
  // Every window may listen and take keys, but only a page of its own origin.
  const char* uri = webkit_web_view_get_uri(window.view);
  if (!uri || !window.rule(uri)) return;
  if (auto* listen = std::get_if<PageListen>(&*message)) {
    if (listen->on) window.listening.insert(listen->event);
    else window.listening.erase(listen->event);
    return;
  }
  windows_.page_takes_keys(window);
}

void WebBridge::invoke(WebWindow& window, PageInvoke call) {
  const std::string command = call.command.value_or("");
  auto responder = std::make_shared<PageResponder>(shared_, window.label, window.load, call.id, command);
  if (call.refusal) return responder->reject(json_text(*call.refusal));
  if (!call.command) return responder->reject(json_text("the call names no command"));
  CommandHandler handler;
  CommandAccess access;
  std::string app_name, app_version;
  {
    std::lock_guard lock(shared_->mutex);
    handler = shared_->command;
    access = shared_->access;
    app_name = shared_->app_name;
    app_version = shared_->app_version;
  }
  const char* uri = webkit_web_view_get_uri(window.view);
  const bool allowed = uri && window.rule(uri) && (!access || access(window.label, command));
  if (!allowed) return responder->reject(json_text(command + " not allowed on window " + window.label));
  if (is_host_command(command)) {
    const std::string label = window.label;
    const auto reply = answer_host_command(
        command, call.args_json,
        HostActions{app_name, app_version,
                    [&](std::string_view title) { return windows_.set_title(label, title); },
                    [&] { return windows_.start_dragging(label); }});
    return reply->ok ? responder->resolve(reply->json) : responder->reject(reply->json);
  }
  Invocation invocation{command, window.label, std::move(call.args_json), {}};
  if (!handler || !handler(std::move(invocation), responder)) {
    responder->reject(json_text("command " + command + " not found"));
  }
}

Result<void> WebBridge::emit(std::optional<std::string_view> label, std::string_view event,
                             std::string_view payload_json) {
  const std::string message = event_message(event, payload_json);
  if (label) {
    WebWindow* window = windows_.find(*label);
    if (!window) return std::unexpected(windows_.get(*label).error());
    if (window->listening.contains(event)) send_to_page(window->view, message);
    return {};
  }
  windows_.for_each([&](WebWindow& window) {
    if (window.listening.contains(event)) send_to_page(window.view, message);
  });
  return {};
}

}  // namespace kelo::platform::linux_desktop
