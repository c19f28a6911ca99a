// A test executable for the page suites: the program's real asset provider (the embedded pages,
// the served hot-update interface, the served plugin folders) and its real command dispatcher,
// over one hot-update root, on 127.0.0.1. The windows are the fake desktop's, so a reload the
// commands ask for is the page test's own to make.
//   GET /<path>           the asset, as the pages' custom scheme serves it (404 when none)
//   POST /invoke          {"cmd","args"}: {"ok":true,"value"} or {"ok":false,"error"}
//   POST /stage?v=<ver>   a bundle of that version (its index.html the body) signed and staged
//   POST /plugin?id=<id>&v=<ver>&file=<name>  a one-file plugin signed, listed and installed
// The bundles and plugins are signed by a throwaway key this process trusts (and nothing else).
// Usage: pimbrel_page_server <hot-update root>; prints "port <n>", serves until stdin closes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "assets/embedded.h"
#include "assets/web_assets.h"
#include "commands/catalogue.h"
#include "commands/context.h"
#include "commands/dispatch.h"
#include "core/accept_loop.h"
#include "core/http.h"
#include "core/log.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "pet/window_configs.h"
#include "platform/fake/fake_desktop.h"
#include "unit/signed_bundle.h"
#include "unit/update_test_support.h"
#include "update/hot_content.h"
#include "update/hot_update.h"
#include "update/package_verify.h"

using namespace pimbrel;
namespace fs = std::filesystem;

namespace {
struct Request {
  std::string method, path, body;
  std::map<std::string, std::string> query;
};

std::optional<Request> read_request(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  http::Reader reader(fd);
  auto first = http::read_http_line(reader, 8192);
  if (!first || !*first) return std::nullopt;
  std::string line = std::string(text::trim(**first));
  Request r;
  auto sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 <= sp1) return std::nullopt;
  r.method = line.substr(0, sp1);
  std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos)
    http::for_each_query_param(std::string_view(target).substr(q + 1),
                               [&](std::string_view k, std::string_view v) { r.query[std::string(k)] = std::string(v); });
  std::uint64_t length = 0;
  while (true) {
    auto header = http::read_http_line(reader, 8192);
    if (!header || !*header) return std::nullopt;
    std::string h = std::string(text::trim(**header));
    if (h.empty()) break;
    auto colon = h.find(':');
    if (colon == std::string::npos) continue;
    std::string name = h.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "content-length") length = std::stoull(std::string(text::trim(std::string_view(h).substr(colon + 1))));
  }
  auto body = http::read_http_body(reader, length, false, 8 << 20);
  if (!body) return std::nullopt;
  r.body = std::move(*body);
  return r;
}

class Server {
public:
  explicit Server(const fs::path& root)
      : manager_(root, false),
        web_(assets::EmbeddedAssets(assets::embedded_table()), manager_.served_web_root(), manager_.served_plugin_folders()) {
    signer_.install();
    context_.host = &desk_;
    context_.hot_update = &manager_;
    for (const char* label : {"main", "menu"}) {
      platform::WindowConfig c = pet::window_config("main");
      c.label = label;
      (void)desk_.open_window(c);
    }
    dispatcher_.emplace(commands::catalogue(), context_, pool_);
  }

  void serve(int fd) {
    auto r = read_request(fd);
    if (!r) return;  // a connection opened ahead and closed unused
    if (r->method == "GET") {
      std::lock_guard lock(mutex_);
      if (auto asset = web_.get(r->path)) return send(fd, "200 OK", asset->mime, asset->bytes);
      return send(fd, "404 Not Found", "text/plain", "not found");
    }
    Json reply;
    {
      std::lock_guard lock(mutex_);
      if (r->path == "/invoke") reply = invoke(*r);
      else if (r->path == "/stage") reply = stage(*r);
      else if (r->path == "/plugin") reply = plugin(*r);
      else return send(fd, "404 Not Found", "text/plain", "not found");
      desk_.run_posted();
    }
    send(fd, "200 OK", "application/json", reply.dump());
  }

private:
  static void send(int fd, std::string_view status, std::string_view type, std::string_view body) {
    (void)http::write_all(fd, http::format_response(status, type, body));
  }
  static Json outcome(const Result<Json>& r) {
    return r ? Json{{"ok", true}, {"value", *r}} : Json{{"ok", false}, {"error", r.error()}};
  }

  Json invoke(const Request& r) {
    auto message = Json::parse(r.body, nullptr, false);
    if (!message.is_object() || !message.contains("cmd")) return outcome(fail("bad request"));
    std::string cmd = message["cmd"].get<std::string>();
    std::promise<Result<Json>> done;
    bool found = dispatcher_->dispatch(cmd, "main", message.value("args", Json::object()), [&](Result<commands::Reply> got) {
      done.set_value(got ? Result<Json>(got->value) : Result<Json>(std::unexpected(got.error())));
    });
    if (!found) return outcome(fail("command " + cmd + " not found"));
    return outcome(done.get_future().get());
  }

  Json stage(const Request& r) {
    const std::string v = r.query.count("v") ? r.query.at("v") : "";
    auto [m, archive] = update_test::signed_bundle(signer_, v, {{"index.html", r.body}, {"menu.html", "menu " + v}});
    auto staged = manager_.stage_bundle(m, archive);
    return outcome(staged ? Result<Json>(Json(v)) : Result<Json>(std::unexpected(staged.error())));
  }

  Json plugin(const Request& r) {
    const std::string id = r.query.at("id"), v = r.query.at("v"), file = r.query.at("file");
    const std::string archive = update_test::tar_gz({{file, r.body}});
    const std::string url = "https://dl.test/" + id + "-" + v + ".tar.gz";
    Json item{{"id", id},        {"version", v},     {"name", id},          {"subtitle", "s"},
              {"delivery", "signed-ota"}, {"entryPath", file}, {"tarGzUrl", url},
              {"sha256", package_verify::sha256_hex(archive)}, {"sizeBytes", archive.size()},
              {"signatureHex", signer_.sign_hex(archive)}};
    auto catalog = hot_content::read_plugin_catalog(Json{{"catalogVersion", "1." + std::to_string(++catalogs_) + ".0"},
                                                         {"plugins", Json::array({item})}});
    if (!catalog) return outcome(std::unexpected(catalog.error()));
    std::vector<std::string> warnings;
    if (auto taken = manager_.take_plugin_catalog(std::move(*catalog), warnings); !taken)
      return outcome(std::unexpected(taken.error()));
    return outcome(manager_.enable_plugin(
        id, [&](std::span<const std::string>, std::uint64_t) -> Result<std::string> { return archive; }, 1766800000));
  }

  update_test::Signer signer_;
  hot_update::HotUpdateManager manager_;
  assets::WebAssets web_;
  fake::Desktop desk_;
  core::WorkerPool pool_;
  commands::Context context_;
  std::optional<commands::Dispatcher> dispatcher_;
  std::mutex mutex_;
  int catalogs_ = 0;
};
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: pimbrel_page_server <hot-update root>\n");
    return 2;
  }
  log::set_quiet(true);
  Server server(argv[1]);
  auto listener = accept_loop::bind_loopback(0);
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().c_str());
    return 1;
  }
  std::printf("port %u\n", static_cast<unsigned>(listener->port));
  std::fflush(stdout);
  std::jthread loop([&](std::stop_token stop) {
    accept_loop::run(*listener, accept_loop::Options{.connection_thread_name = "page-server", .max_connections = 64},
                     [&](int fd) { server.serve(fd); }, stop);
  });
  std::string rest((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  loop.request_stop();
  return 0;
}
