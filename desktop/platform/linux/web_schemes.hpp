#pragma once
// The one web context of the program (ephemeral, never automated, no
// downloads) and its URI schemes: "kelo" serves the embedded pages through
// the asset resolver, the others go to their registered handlers. Handlers
// run on worker threads; every request is finished on the main thread.

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "gtk_loop.hpp"
#include "web_pacing.hpp"
#include "kelo/platform/shell.hpp"

namespace kelo::platform::linux_desktop {

// The policy every page is served with. Pictures come from the schemes by
// their own names only: http://appicon.localhost would be the loopback.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' data: appicon: clipimage:";

// Splits "scheme://host/path?query#fragment" into the request the handlers see.
struct SchemeAddress {
  std::string host;
  SchemeRequest request;
};
SchemeAddress split_scheme_uri(std::string_view uri);

// Requests taken and not yet handed back to WebKit; later ones are answered
// 503 at once, so that a flood of requests holds neither work nor memory.
inline constexpr std::size_t kMaxPendingRequests = 256;
// Answers larger than this (pictures) go to WebKit one at a time per body:
// another answer with the same bytes waits until the pages have taken the
// one before, so a page asking many times for one picture holds one copy in
// flight, not one per request.
inline constexpr std::size_t kSmallAnswerBytes = std::size_t{1} << 20;

class WebSchemes {
 public:
  explicit WebSchemes(GtkLoop& loop);
  ~WebSchemes();
  WebSchemes(const WebSchemes&) = delete;
  WebSchemes& operator=(const WebSchemes&) = delete;

  WebKitWebContext* context() const { return context_; }
  void set_assets(AssetResolver resolver);
  // Main thread. A scheme registered twice keeps its first WebKit
  // registration and takes the new handler.
  void register_scheme(const std::string& scheme, SchemeHandler handler);

 private:
  struct Job;
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  static void work(gpointer job, gpointer self);
  struct Gate;
  static void finish(WebKitURISchemeRequest* request, const SchemeResponse& response, AnswerPacer* pacer,
                     std::function<void()> consumed);

  SchemeResponse answer(const std::string& scheme, const std::string& uri);

  GtkLoop& loop_;
  WebKitWebContext* context_ = nullptr;
  GThreadPool* pool_ = nullptr;
  std::shared_ptr<Gate> gate_;
  std::mutex mutex_;
  AssetResolver assets_;
  std::map<std::string, SchemeHandler, std::less<>> handlers_;
};

}  // namespace kelo::platform::linux_desktop
