// The X11 CLIPBOARD selection's images and text through GtkClipboard. GTK is touched on the main thread
// only: each call posts its work there and waits for the selection owner's answer, at most
// Clipboard::answer_wait; a late answer is dropped. Any thread but the main one (the wait would
// block the loop that brings the answer).
#pragma once
#include "platform/clipboard.h"
#include "platform/window_host.h"

namespace pimbrel::platform::linux_desktop {

class GtkClipboardImages final : public Clipboard {
public:
  explicit GtkClipboardImages(WindowHost& host) : host_(host) {}
  Result<std::optional<ClipboardImage>> read_image(std::span<const std::string_view> types,
                                                   std::size_t max_bytes) override;
  Result<void> write_image(std::string_view mime, std::string bytes) override;
  Result<std::optional<std::string>> read_text(std::size_t max_utf16_units, std::chrono::milliseconds wait) override;

  // How long the bytes may take once the owner answered (a 25 MiB picture comes in increments).
  static constexpr std::chrono::milliseconds transfer_wait{15000};

private:
  WindowHost& host_;
};
}  // namespace pimbrel::platform::linux_desktop
