// The program's own URI scheme (<scheme>://app/<path>): every page, script, style sheet and
// media file a web view loads comes from the AssetSource through here.
//
// Requests arrive on the main thread. Reading an asset may mean decompressing or reading a
// served folder, so the lookup runs on a small pool and the answer is handed back to the main
// thread, which alone may finish a WebKit request.
#pragma once
#include <glib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/desktop.h"
#include "platform/window_host.h"

namespace pimbrel::platform::linux_desktop {

// The policy an HTML page of the scheme carries: its own origin for scripts, styles (inline
// too), fonts and frames; data: and blob: images and media; connections to its own origin and
// to the program's loopback servers only; `extra_connect` (an origin) is one more place the page
// may connect to; `wasm` lets its scripts compile WebAssembly.
std::string content_security_policy(std::string_view scheme, std::string_view extra_connect = {}, bool wasm = false);
// Whether a page (its path) fetches from the skin plaza: the wardrobe and the pet page.
bool page_reaches_plaza(std::string_view path);
// Whether a page or worker script (its path) may compile WebAssembly: the toolbox page and the
// PDF reader's worker.
bool page_compiles_wasm(std::string_view path);

class SchemeServer {
public:
  // Registers the scheme on the context as secure and CORS-enabled (ES modules and fetch need
  // both). The assets outlive the server.
  SchemeServer(WebKitWebContext* context, std::string scheme, const AssetSource* assets,
               std::string plaza_origin = {});
  ~SchemeServer();
  SchemeServer(const SchemeServer&) = delete;
  SchemeServer& operator=(const SchemeServer&) = delete;

  const std::string& scheme() const { return scheme_; }
  std::string page_uri(std::string_view page) const;  // "<scheme>://app/<page>"
  // Who takes the posts to "<scheme>://app/__raw/<name>" (none: every one is refused), and how a
  // request's view is named (its window's label, empty for a view of no window). Main thread.
  void set_raw_posts(std::function<std::string(WebKitWebView*)> label_of, Desktop::RawPostHandler handler) {
    raw_label_of_ = std::move(label_of);
    raw_ = std::move(handler);
  }

private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self);
  static void lookup(gpointer job, gpointer self);
  void serve(WebKitURISchemeRequest* request);
  void serve_raw(WebKitURISchemeRequest* request, std::string_view name);
  std::function<std::string(WebKitWebView*)> raw_label_of_;
  Desktop::RawPostHandler raw_;

  std::string scheme_;
  std::string policy_;                                // an HTML page without a row of its own
  std::string skill_host_policy_;                     // the skill window's page and the skill inside it
  std::unordered_map<std::string, std::string> policies_;  // path -> the policy of its row
  // The policy a response carries: its row's, else the default for HTML, else none.
  const std::string* policy_for(std::string_view path, std::string_view mime) const;
  const AssetSource* assets_;
  GThreadPool* pool_ = nullptr;
};
}  // namespace pimbrel::platform::linux_desktop
