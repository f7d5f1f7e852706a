#include "web_schemes.hpp"

#include <libsoup/soup.h>

#include <deque>

namespace kelo::platform::linux_desktop {

namespace {

constexpr std::string_view kAssetScheme = "kelo";

std::string_view reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 503: return "Service Unavailable";
    default: return status >= 500 ? "Server Error" : "";
  }
}

}  // namespace

struct WebSchemes::Job {
  WebKitURISchemeRequest* request;  // one reference held by the job
  std::string scheme;
  std::string uri;
};

// The requests taken and what WebKit holds of the large answers: main
// thread only.
struct WebSchemes::Gate {
  struct Waiting {
    WebKitURISchemeRequest* request;  // one reference
    std::shared_ptr<const SchemeResponse> response;
  };
  GtkLoop* loop;
  bool open = true;           // false once the schemes are gone
  std::size_t pending = 0;    // taken and not handed to WebKit yet
  std::size_t streaming = 0;  // bytes of large answers WebKit has not let go of yet
  std::deque<Waiting> waiting{};

  static std::size_t size_of(const SchemeResponse& response) { return response.body ? response.body->size() : 0; }

  // A small answer goes at once; a large one waits while WebKit reads others.
  static void take(const std::shared_ptr<Gate>& gate, WebKitURISchemeRequest* request,
                   std::shared_ptr<const SchemeResponse> response) {
    if (size_of(*response) <= kSmallAnswerBytes) return hand_over(gate, request, *response, {});
    gate->waiting.push_back({request, std::move(response)});
    drain(gate);
  }

  static void drain(const std::shared_ptr<Gate>& gate) {
    while (gate->open && !gate->waiting.empty()) {
      Waiting next = gate->waiting.front();
      const std::size_t size = size_of(*next.response);
      if (gate->streaming > 0 && gate->streaming + size > kMaxStreamingBytes) return;
      gate->waiting.pop_front();
      gate->streaming += size;
      // Counted until WebKit lets go of the answer, or for kStreamingHoldMs
      // at most, so that an answer WebKit keeps cannot hold up the others.
      auto counted = std::make_shared<bool>(true);
      const std::function<void()> release = [gate, size, counted] {
        if (!*counted) return;
        *counted = false;
        gate->streaming -= size;
        drain(gate);
      };
      g_timeout_add_once(kStreamingHoldMs, +[](gpointer job) {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(job));
        (*run)();
      }, new std::function<void()>(release));
      // Posted: WebKit may let go from inside its own calls.
      hand_over(gate, next.request, *next.response, [gate, release] { (void)gate->loop->post(release); });
    }
  }

  static void hand_over(const std::shared_ptr<Gate>& gate, WebKitURISchemeRequest* request,
                        const SchemeResponse& response, std::function<void()> released) {
    if (gate->open) finish(request, response, std::move(released));
    g_object_unref(request);
    --gate->pending;
  }
};

SchemeAddress split_scheme_uri(std::string_view uri) {
  SchemeAddress out;
  if (const auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  if (const auto colon = uri.find(':'); colon != std::string_view::npos) uri.remove_prefix(colon + 1);
  if (uri.starts_with("//")) {
    uri.remove_prefix(2);
    const auto end = uri.find_first_of("/?");
    out.host = std::string(uri.substr(0, end));
    uri = end == std::string_view::npos ? std::string_view{} : uri.substr(end);
  }
  const auto q = uri.find('?');
  const std::string_view path = uri.substr(0, q);
  if (!path.starts_with('/')) out.request.path.push_back('/');
  out.request.path.append(path);
  if (q != std::string_view::npos) out.request.query = std::string(uri.substr(q + 1));
  return out;
}

WebSchemes::WebSchemes(GtkLoop& loop) : loop_(loop), gate_(std::make_shared<Gate>(Gate{.loop = &loop})) {
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_automation_allowed(context_, FALSE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  pool_ = g_thread_pool_new(work, this, 4, FALSE, nullptr);
  register_scheme(std::string(kAssetScheme), {});
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context_),
                                                              kAssetScheme.data());
}

WebSchemes::~WebSchemes() {
  gate_->open = false;
  g_thread_pool_free(pool_, FALSE, TRUE);
  g_object_unref(context_);
}

void WebSchemes::set_assets(AssetResolver resolver) {
  std::lock_guard lock(mutex_);
  assets_ = std::move(resolver);
}

void WebSchemes::register_scheme(const std::string& scheme, SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  const bool known = handlers_.contains(scheme);
  handlers_[scheme] = std::move(handler);
  if (known) return;
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), on_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_),
                                                        scheme.c_str());
}

void WebSchemes::on_request(WebKitURISchemeRequest* request, gpointer self) {
  auto& schemes = *static_cast<WebSchemes*>(self);
  // Requests past the bound are answered at once, before any work or memory
  // is spent on them.
  if (schemes.gate_->pending >= kMaxPendingRequests) {
    finish(request, SchemeResponse{.status = 503, .headers = {}, .body = {}}, {});
    return;
  }
  ++schemes.gate_->pending;
  auto* job = new Job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), webkit_uri_scheme_request_get_scheme(request),
                      webkit_uri_scheme_request_get_uri(request)};
  g_thread_pool_push(schemes.pool_, job, nullptr);
}

SchemeResponse WebSchemes::answer(const std::string& scheme, const std::string& uri) {
  const SchemeAddress address = split_scheme_uri(uri);
  if (scheme == kAssetScheme) {
    AssetResolver assets;
    {
      std::lock_guard lock(mutex_);
      assets = assets_;
    }
    // Only the pages' own origin; the path is taken as it is written.
    std::optional<Asset> asset;
    if (address.host == "localhost" && assets) asset = assets(address.request.path);
    if (!asset) return SchemeResponse::not_found();
    SchemeResponse out;
    out.status = 200;
    out.headers = {{"Content-Type", asset->mime_type},
                   {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
                   {"X-Content-Type-Options", "nosniff"}};
    out.body = asset->content;
    return out;
  }
  SchemeHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(scheme);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return SchemeResponse::not_found();
  return handler(address.request);
}

void WebSchemes::finish(WebKitURISchemeRequest* request, const SchemeResponse& response,
                        std::function<void()> released) {
  std::string content_type = "application/octet-stream";
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
  }
  // WebKit reads the body as a stream over the shared bytes: answers of one
  // page file or picture never copy it. `released` runs when WebKit lets go.
  struct Held {
    SharedBytes bytes;
    std::function<void()> released;
  };
  auto* held = new Held{response.body ? response.body : std::make_shared<const Bytes>(), std::move(released)};
  GBytes* bytes = g_bytes_new_with_free_func(held->bytes->data(), held->bytes->size(), +[](gpointer h) {
    std::unique_ptr<Held> gone(static_cast<Held*>(h));
    if (gone->released) gone->released();
  }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        std::string(reason_of(response.status)).c_str());
  webkit_uri_scheme_response_set_content_type(answer, content_type.substr(0, content_type.find(';')).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
}

void WebSchemes::work(gpointer data, gpointer self) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  auto& schemes = *static_cast<WebSchemes*>(self);
  auto response = std::make_shared<const SchemeResponse>(schemes.answer(job->scheme, job->uri));
  // A loop that has ended serves nothing more; the request goes with the process.
  (void)schemes.loop_.post(
      [gate = schemes.gate_, request = job->request, response] { Gate::take(gate, request, response); });
}

}  // namespace kelo::platform::linux_desktop
