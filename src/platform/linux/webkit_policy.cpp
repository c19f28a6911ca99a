#include "platform/linux/webkit_policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/log.h"
#include "core/path_guard.h"

namespace pimbrel::platform::linux_desktop {
namespace {
// Where a saved file goes: the user's download folder, asked afresh for each save so that a
// folder the user moves meanwhile is followed (created when missing).
std::string download_folder() {
  g_reload_user_special_dirs_cache();
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string dir = xdg ? xdg : std::string(g_get_home_dir()) + "/Downloads";
  g_mkdir_with_parents(dir.c_str(), 0755);
  return dir;
}

// One download a page started, from its start to its end; owned by the download's object.
struct PageDownload {
  const DownloadGate* gate = nullptr;
  std::string label;   // the window whose page saves
  std::string target;  // where it goes, once decided
  std::string error;   // why it did not, once known
  bool reported = false;
  void report() {
    if (reported) return;
    reported = true;
    gate->report(label, SavedFile{target, error});
  }
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer p) {
  auto& job = *static_cast<PageDownload*>(p);
  auto name = path_guard::check_download_name(suggested ? suggested : "");
  const std::string folder = download_folder();
  // Never over a file: a taken name becomes "<name>-1.png" and so on, so the page's "saved" is
  // true and nothing the user kept is replaced.
  auto free = name ? path_guard::free_download_name(*name, [&](const std::string& n) {
    return g_file_test((folder + "/" + n).c_str(), G_FILE_TEST_EXISTS) != FALSE;
  }) : std::nullopt;
  std::string target = free ? folder + "/" + *free : std::string();
  if (!free) {
    log::line("download", name ? fmt::format("webkit: no free name for {} in {}; nothing was saved", *name, folder)
                               : std::string("webkit: a download with an unacceptable name was refused"));
    job.target = name ? folder + "/" + *name : folder;
    job.error = name ? "no-free-name" : "bad-name";
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (!uri) {
    job.target = target;
    job.error = "bad-name";
    webkit_download_cancel(download);
    return TRUE;
  }
  job.target = target;
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  log::line("download", fmt::format("webkit: saving to {}", target));
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError* error, gpointer p) {
  auto& job = *static_cast<PageDownload*>(p);
  if (job.error.empty()) job.error = error && error->message ? error->message : "failed";
  log::line("download", fmt::format("webkit: {} was not saved: {}", job.target.empty() ? "a file" : job.target, job.error));
}

void on_download_finished(WebKitDownload*, gpointer p) { static_cast<PageDownload*>(p)->report(); }
}  // namespace

gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, std::string_view label,
                       std::string_view own_prefix) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A response the view cannot show (an attachment, an unknown type) would become a
    // download; refuse it here already rather than only cancel it once started.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      log::line("download", fmt::format("window {}: a response the page cannot show was refused", label));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  // The window's page holds the bridge: it must never become a page of another origin. Frames
  // may still hold what the page's own policy lets them (about:, blob:, data: documents).
  bool own = uri.starts_with(own_prefix);
  bool local = uri.starts_with("about:") || uri.starts_with("blob:") || uri.starts_with("data:");
  if (!own && !local) {
    log::line("navigate", fmt::format("window {}: navigation to another origin refused", label));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer p) {
  // The program fetches what it downloads itself. The one thing a page may save is a file it
  // made (a blob: of our own pages' origin: a picture, a set of them, a PDF the workshop wrote)
  // into the download folder; nothing it loads from elsewhere may drop files into the user's folders.
  const auto& gate = *static_cast<const DownloadGate*>(p);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string_view shown = uri ? std::string_view(uri) : std::string_view("?");
  // Only the companion panel (its pictures and card sets) and the cat studio (its profile card)
  // save files.
  std::string label = shown.starts_with(gate.own_blobs) ? gate.saver_of(webkit_download_get_web_view(download)) : "";
  if (!label.empty()) {
    auto* job = new PageDownload{&gate, std::move(label)};
    g_object_set_data_full(G_OBJECT(download), "pimbrel-page-download", job,
                           [](gpointer d) { delete static_cast<PageDownload*>(d); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), job);
    return;
  }
  // Only the scheme and place: a query may carry anything.
  shown = shown.substr(0, std::min(shown.find_first_of("?#"), std::size_t{200}));
  log::line("download", fmt::format("webkit: a download from {} was refused", shown));
  webkit_download_cancel(download);
}
}  // namespace pimbrel::platform::linux_desktop
