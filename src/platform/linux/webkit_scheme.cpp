#include "platform/linux/webkit_scheme.h"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <optional>

#include "core/log.h"

namespace pimbrel::platform::linux_desktop {
namespace {
constexpr std::string_view app_host = "app";
// Where pages post raw bytes; never an asset.
constexpr std::string_view raw_prefix = "__raw/";

struct PageRule {
  std::string_view path;
  bool plaza;  // may connect to the skin plaza
  bool wasm;   // may compile WebAssembly
};

struct Job {
  WebKitURISchemeRequest* request;  // one reference, released when the answer is given
  std::string path;
};

struct Answer {
  WebKitURISchemeRequest* request;
  std::optional<Asset> asset;
  const std::string* policy;  // the server's, which outlives every answer; null for none
};

// The path of <scheme>://app/<path>, percent-decoded, without the leading "/"; nullopt for
// another host or a path that does not decode (a NUL or broken escape).
std::optional<std::string> asset_path(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return std::nullopt;
  const char* host = g_uri_get_host(parsed);
  std::optional<std::string> out;
  if (host && std::string_view(host) == app_host) {
    char* decoded = g_uri_unescape_string(g_uri_get_path(parsed), nullptr);
    if (decoded) {
      std::string_view p(decoded);
      while (p.starts_with('/')) p.remove_prefix(1);
      out = p.empty() ? std::string("index.html") : std::string(p);
      g_free(decoded);
    }
  }
  g_uri_unref(parsed);
  return out;
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string bytes,
             const std::string& content_type, const std::string* policy) {
  auto* owned = new std::string(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // WebKit wants the bare MIME type here; the charset goes with the header below.
  std::string mime = content_type.substr(0, content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (policy) soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

gboolean finish_answer(gpointer p) {
  auto* a = static_cast<Answer*>(p);
  if (!a->asset) {
    respond(a->request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8", nullptr);
  } else {
    respond(a->request, 200, "OK", std::move(a->asset->bytes), a->asset->mime, a->policy);
  }
  return G_SOURCE_REMOVE;
}

void free_answer(gpointer p) {
  auto* a = static_cast<Answer*>(p);
  g_object_unref(a->request);
  delete a;
}

// The directives every policy of the scheme shares. {self} is the scheme's origin, {connect} the
// origins a page may connect to besides its own, {script} what a page's row adds to script-src.
// The page tests serve the built pages under this same text (tests/web/lib.mjs reads these
// literals and the rows below from this file), so keep each piece a plain string literal.
constexpr std::string_view policy_template =
    "default-src 'self' {self}; script-src 'self' {self}{script}; style-src 'self' {self} 'unsafe-inline'; "
    "img-src 'self' {self} data: blob:; media-src 'self' {self} data: blob:; font-src 'self' {self} data:; "
    "connect-src 'self' {connect} http://127.0.0.1:*; worker-src 'self' {self} blob:; frame-src 'self' {self} blob:; "
    "object-src 'none'; base-uri 'self'";

// Responses whose policy differs from an HTML page's default, one row a line. The plaza pages may
// fetch skins from the plaza; the pet, overlay and wardrobe pages (the wardrobe draws 3D
// thumbnails) decode the 3D models' compressed geometry with a WebAssembly decoder; the toolbox page compiles the WebP encoder in its image worker (a
// blob worker inherits the page's policy) and the PDF reader's image decoders, and the PDF
// reader's worker is loaded from its URL, so it takes the policy of its own response.
constexpr PageRule page_rules[] = {
    {.path = "index.html", .plaza = true, .wasm = true},
    {.path = "obs.html", .plaza = false, .wasm = true},
    {.path = "wardrobe.html", .plaza = true, .wasm = true},
    {.path = "menu.html", .plaza = false, .wasm = true},
    {.path = "plugins/paper-pdf-workshop/pdf.worker.min.mjs", .plaza = false, .wasm = true},
};

// The skill window's page. A skill's document is an inline frame of it and takes this policy
// besides its own, so it is the skill's policy (no network, no forms, inline scripts and styles,
// pictures and fonts from data) with the host page's own files added; frames may load nothing
// but the inline document.
constexpr std::string_view skill_host_page = "skill-host.html";
constexpr std::string_view skill_host_policy_template =
    "default-src 'none'; script-src 'self' {self} 'unsafe-inline'; style-src 'self' {self} 'unsafe-inline'; "
    "img-src data: blob:; font-src data:; connect-src 'none'; form-action 'none'; base-uri 'none'; frame-src 'none'";

const PageRule* rule_for(std::string_view path) {
  for (const auto& rule : page_rules)
    if (rule.path == path) return &rule;
  return nullptr;
}
}  // namespace

std::string content_security_policy(std::string_view scheme, std::string_view extra_connect, bool wasm) {
  std::string self = fmt::format("{}://{}", scheme, app_host);
  std::string connect = extra_connect.empty() ? self : fmt::format("{} {}", self, extra_connect);
  return fmt::format(fmt::runtime(policy_template), fmt::arg("self", self), fmt::arg("connect", connect),
                     fmt::arg("script", wasm ? " 'wasm-unsafe-eval'" : ""));
}

bool page_reaches_plaza(std::string_view path) {
  const PageRule* rule = rule_for(path);
  return rule && rule->plaza;
}

bool page_compiles_wasm(std::string_view path) {
  const PageRule* rule = rule_for(path);
  return rule && rule->wasm;
}

const std::string* SchemeServer::policy_for(std::string_view path, std::string_view mime) const {
  if (path == skill_host_page) return &skill_host_policy_;
  if (const PageRule* rule = rule_for(path)) return &policies_.at(std::string(rule->path));
  return mime.starts_with("text/html") ? &policy_ : nullptr;
}

SchemeServer::SchemeServer(WebKitWebContext* context, std::string scheme, const AssetSource* assets,
                           std::string plaza_origin)
    : scheme_(std::move(scheme)),
      policy_(content_security_policy(scheme_)),
      skill_host_policy_(fmt::format(fmt::runtime(skill_host_policy_template), fmt::arg("self", fmt::format("{}://{}", scheme_, app_host)))),
      assets_(assets) {
  for (const auto& rule : page_rules)
    policies_.emplace(std::string(rule.path),
                      content_security_policy(scheme_, rule.plaza ? std::string_view(plaza_origin) : std::string_view(), rule.wasm));
  // Two threads: enough to keep a page's burst of module requests off the main loop, few enough
  // to stay out of the way of the engine's own threads.
  pool_ = g_thread_pool_new(&SchemeServer::lookup, this, 2, FALSE, nullptr);
  webkit_web_context_register_uri_scheme(context, scheme_.c_str(), &SchemeServer::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
}

SchemeServer::~SchemeServer() {
  // Waits for lookups under way; their answers are finished by idle sources that need no server.
  if (pool_) g_thread_pool_free(pool_, FALSE, TRUE);
}

std::string SchemeServer::page_uri(std::string_view page) const {
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}://{}/{}", scheme_, app_host, page);
}

void SchemeServer::on_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<SchemeServer*>(self)->serve(request);
}

void SchemeServer::serve(WebKitURISchemeRequest* request) {
  auto path = asset_path(request);
  if (!path) {
    respond(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8", nullptr);
    return;
  }
  if (path->starts_with(raw_prefix)) {
    serve_raw(request, std::string_view(*path).substr(raw_prefix.size()));
    return;
  }
  auto* job = new Job{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(*path)};
  GError* error = nullptr;
  if (!g_thread_pool_push(pool_, job, &error)) {
    log::line("scheme", fmt::format("glib: cannot queue the request for {}: {}", job->path, error->message));
    g_error_free(error);
    std::optional<Asset> asset = assets_ ? assets_->get(job->path) : std::nullopt;
    const std::string* policy = asset ? policy_for(job->path, asset->mime) : nullptr;
    auto* a = new Answer{job->request, std::move(asset), policy};
    delete job;
    finish_answer(a);
    free_answer(a);
  }
}

void SchemeServer::serve_raw(WebKitURISchemeRequest* request, std::string_view name) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  if (!raw_.length || !raw_.take || !method || std::string_view(method) != "POST" || !view) {
    respond(request, 405, "Method Not Allowed", "null", "application/json", nullptr);
    return;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  Desktop::RawPost post{raw_label_of_ ? raw_label_of_(view) : std::string(), std::string(name),
                        [headers](std::string_view header) -> std::optional<std::string> {
                          if (!headers) return std::nullopt;
                          const char* v = soup_message_headers_get_one(headers, std::string(header).c_str());
                          return v ? std::optional<std::string>(v) : std::nullopt;
                        }};
  // The length is settled before a byte is read: a longer body is refused, never buffered.
  std::size_t want = raw_.length(post);
  if (want > 0) {
    if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
      std::string body(want + 1, '\0');
      gsize got = 0;
      bool read = g_input_stream_read_all(stream, body.data(), body.size(), &got, nullptr, nullptr) != FALSE;
      g_object_unref(stream);
      if (read && got == want) {
        body.resize(got);
        raw_.take(post, std::move(body));
      }
    }
  }
  // The page hears the same answer whether or not the bytes were taken.
  respond(request, 200, "OK", "null", "application/json", nullptr);
}

void SchemeServer::lookup(gpointer p, gpointer self) {
  auto* job = static_cast<Job*>(p);
  auto* server = static_cast<SchemeServer*>(self);
  std::optional<Asset> asset = server->assets_ ? server->assets_->get(job->path) : std::nullopt;
  const std::string* policy = asset ? server->policy_for(job->path, asset->mime) : nullptr;
  auto* a = new Answer{job->request, std::move(asset), policy};
  delete job;
  g_idle_add_full(G_PRIORITY_DEFAULT, finish_answer, a, free_answer);
}
}  // namespace pimbrel::platform::linux_desktop
