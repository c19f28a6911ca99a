// What a page may do beyond showing itself: where its window may navigate (never to another
// origin, never to a new window), which responses it may show and which downloads it may make.
// Main thread (the engine's signals).
#pragma once
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/window_host.h"

namespace pimbrel::platform::linux_desktop {

// What a page may download: a blob of our own pages' origin (saver_of: the label of the companion
// panel's or the cat studio's window when the view is one of theirs, else empty), saved into the
// download folder; report tells that window's owner where it went, or that it did not.
struct DownloadGate {
  std::string own_blobs;  // "blob:" and our pages' origin
  std::function<std::string(WebKitWebView*)> saver_of;
  std::function<void(const std::string& label, const SavedFile&)> report;
};

// Answers "decide-policy" for the view of window `label`, whose pages come from `own_prefix`
// ("<scheme>://app/"): TRUE when the decision was taken here.
gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, std::string_view label,
                       std::string_view own_prefix);
// "download-started" of the web context (p: the context's DownloadGate).
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer p);
}  // namespace pimbrel::platform::linux_desktop
