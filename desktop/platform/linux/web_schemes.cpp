/*
 * Sets up the program's web context and serves its URI schemes. WebKit's request callback bounds
 * pending requests and queues a Job on a four-thread pool. A worker computes the answer (the asset
 * resolver for the asset scheme, a registered handler otherwise) and posts it back to the loop.
 * There Gate hands small answers to WebKit at once and lets only one large answer per shared body
 * go out at a time. finish() builds WebKit's response over a paced stream and holds the request's
 * reference until then.
 */
#include "web_schemes.hpp"

#include <libsoup/soup.h>

#include <deque>
#include <set>

namespace kelo::platform::linux_desktop {

namespace {

constexpr std::string_view kAssetScheme = "kelo";

// Codes not listed get a generic phrase from 500 up and an empty one below, e.g. 302 gives "".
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

// Scheme and URI are copied because a worker thread reads them after on_request has returned.
struct WebSchemes::Job {
  WebKitURISchemeRequest* request;  // one reference held by the job
  std::string scheme;
  std::string uri;
};

// The requests taken and the large answers in flight: main thread only.
struct WebSchemes::Gate {
  struct Waiting {
    WebKitURISchemeRequest* request;  // one reference
    std::shared_ptr<const SchemeResponse> response;
  };
  // Shared with posted callbacks and `consumed` closures, so it outlives WebSchemes while any of
  // them is pending.
  explicit Gate(GtkLoop& l) : loop(&l) {}

  GtkLoop* loop;
  bool open = true;         // false once the schemes are gone
  std::size_t pending = 0;  // taken and not handed to WebKit yet
  AnswerPacer pacer{};
  // Keyed by the Bytes address: answers sharing one shared body wait for each other, while equal
  // content in separate buffers does not.
  std::set<const Bytes*> in_flight{};  // bodies of large answers not yet taken by the pages
  std::deque<Waiting> waiting{};

  // Strictly larger than kSmallAnswerBytes; a body of exactly 1 MiB goes at once.
  static const Bytes* large_body(const SchemeResponse& response) {
    return response.body && response.body->size() > kSmallAnswerBytes ? response.body.get() : nullptr;
  }

  // A small answer goes at once; a large one waits while one with the same
  // bytes is in flight.
  static void take(const std::shared_ptr<Gate>& gate, WebKitURISchemeRequest* request,
                   std::shared_ptr<const SchemeResponse> response) {
    if (large_body(*response) == nullptr) return hand_over(gate, request, *response, {});
    gate->waiting.push_back({request, std::move(response)});
    drain(gate);
  }

  static void drain(const std::shared_ptr<Gate>& gate) {
    // `i` moves on only past skipped entries, since erasing shifts the next one into place; a
    // closed gate stops the scan.
    for (std::size_t i = 0; gate->open && i < gate->waiting.size();) {
      const Bytes* body = large_body(*gate->waiting[i].response);
      if (gate->in_flight.contains(body)) {
        ++i;
        continue;
      }
      const Waiting next = gate->waiting[i];
      gate->waiting.erase(gate->waiting.begin() + static_cast<std::ptrdiff_t>(i));
      // Marked before handing over, so a later request for the same body waits even if this stream
      // ends at once.
      gate->in_flight.insert(body);
      // Posted: WebKit may drop a stream from inside its own calls.
      hand_over(gate, next.request, *next.response, [gate, body] {
        (void)gate->loop->post([gate, body] {
          // Releasing the body lets the next request waiting for it go out.
          gate->in_flight.erase(body);
          drain(gate);
        });
      });
    }
  }

  static void hand_over(const std::shared_ptr<Gate>& gate, WebKitURISchemeRequest* request,
                        const SchemeResponse& response, std::function<void()> consumed) {
    // A closed gate leaves the request unfinished but still drops its reference and pending count.
    if (gate->open) finish(request, response, &gate->pacer, std::move(consumed));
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

WebSchemes::WebSchemes(GtkLoop& loop) : loop_(loop), gate_(std::make_shared<Gate>(loop)) {
  context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_automation_allowed(context_, FALSE);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(context_, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  // The callback gets `this` raw, so the pool must be freed before the members it reads go.
  pool_ = g_thread_pool_new(work, this, 4, FALSE, nullptr);
  // The empty handler is never called: answer() serves this scheme before it looks at handlers_.
  register_scheme(std::string(kAssetScheme), {});
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(context_),
                                                              kAssetScheme.data());
}

WebSchemes::~WebSchemes() {
  // Closed first, so answers posted from here on no longer finish requests.
  gate_->open = false;
  // Waits for every queued job to run before the context is released.
  g_thread_pool_free(pool_, FALSE, TRUE);
  g_object_unref(context_);
}

void WebSchemes::set_assets(AssetResolver resolver) {
  std::lock_guard lock(mutex_);
  assets_ = std::move(resolver);
}

void WebSchemes::register_scheme(const std::string& scheme, SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  // Guarded because worker threads look up handlers_ in answer().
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
    // No pacer: an empty memory stream, and no request reference or pending slot is taken.
    finish(request, SchemeResponse{.status = 503, .headers = {}, .body = {}}, nullptr, {});
    return;
  }
  // Released in hand_over once the answer reaches WebKit.
  ++schemes.gate_->pending;
  auto* job = new Job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), webkit_uri_scheme_request_get_scheme(request),
                      webkit_uri_scheme_request_get_uri(request)};
  g_thread_pool_push(schemes.pool_, job, nullptr);
}

// Runs on a pool thread. The resolver or handler is copied under the lock and called outside it,
// so a slow handler never blocks registrations.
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

void WebSchemes::finish(WebKitURISchemeRequest* request, const SchemeResponse& response, AnswerPacer* pacer,
                        std::function<void()> consumed) {
  // The last Content-Type header wins, compared without regard to case.
  std::string content_type = "application/octet-stream";
  for (const auto& [name, value] : response.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) content_type = value;
  }
  // WebKit reads the body through a paced stream over the shared bytes:
  // answers of one page file or picture never copy it.
  SharedBytes body = response.body ? response.body : std::make_shared<const Bytes>();
  const auto size = static_cast<gint64>(body->size());
  // The pacer always gets a callable, even for answers with nothing to wait on.
  if (!consumed) consumed = [] {};
  // Only the 503 of a flood, which has no body, goes unpaced.
  GInputStream* stream = pacer ? pacer->stream(std::move(body), webkit_uri_scheme_request_get_web_view(request),
                                               std::move(consumed))
                               : g_memory_input_stream_new();
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
  // The response holds its own reference to the stream.
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status),
                                        std::string(reason_of(response.status)).c_str());
  // Parameters are cut: "text/html; charset=utf-8" becomes "text/html"; the full header still goes
  // out with the others.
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
  // Made shared so a large answer can wait in the gate without its body being copied.
  auto response = std::make_shared<const SchemeResponse>(schemes.answer(job->scheme, job->uri));
  // A loop that has ended serves nothing more; the request goes with the process.
  (void)schemes.loop_.post(
      [gate = schemes.gate_, request = job->request, response] { Gate::take(gate, request, response); });
}

}  // namespace kelo::platform::linux_desktop
