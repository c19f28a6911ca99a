// The test desktop's clipboard: formats by type, a switch that makes it stop answering, and a
// count of the calls that reached it (privacy refusals must not touch it).
#pragma once
#include <map>
#include <mutex>

#include "platform/clipboard.h"

namespace pimbrel::fake {

class Clipboard : public platform::Clipboard {
public:
  Result<std::optional<platform::ClipboardImage>> read_image(std::span<const std::string_view> types,
                                                             std::size_t max_bytes) override {
    std::lock_guard lock(mutex_);
    ++touches_;
    if (!answering_) return fail("无法打开系统剪贴板");
    for (std::string_view t : types) {
      auto it = formats_.find(t);
      if (it == formats_.end()) continue;
      if (it->second.empty() || it->second.size() > max_bytes) return std::nullopt;
      return platform::ClipboardImage{std::string(t), it->second};
    }
    return std::nullopt;
  }
  Result<void> write_image(std::string_view mime, std::string bytes) override {
    std::lock_guard lock(mutex_);
    ++touches_;
    if (!answering_) return fail("无法打开系统剪贴板");
    if (refuse_writes_) return fail("写回系统剪贴板失败");
    formats_.clear();
    formats_[std::string(mime)] = std::move(bytes);
    return {};
  }

  // The text under "UTF8_STRING", else "STRING" (Latin-1), as the X11 backend reads them.
  Result<std::optional<std::string>> read_text(std::size_t max_utf16_units, std::chrono::milliseconds) override {
    std::lock_guard lock(mutex_);
    ++touches_;
    if (!answering_) return fail("无法打开系统剪贴板");
    if (auto it = formats_.find("UTF8_STRING"); it != formats_.end())
      return platform::clipboard_text(it->second, false, max_utf16_units);
    if (auto it = formats_.find("STRING"); it != formats_.end())
      return platform::clipboard_text(it->second, true, max_utf16_units);
    return std::nullopt;
  }

  // Test side.
  void set(std::map<std::string, std::string, std::less<>> formats) {
    std::lock_guard lock(mutex_);
    formats_ = std::move(formats);
  }
  std::map<std::string, std::string, std::less<>> formats() const {
    std::lock_guard lock(mutex_);
    return formats_;
  }
  void set_answering(bool on) {
    std::lock_guard lock(mutex_);
    answering_ = on;
  }
  void set_refuse_writes(bool on) {
    std::lock_guard lock(mutex_);
    refuse_writes_ = on;
  }
  int touches() const {
    std::lock_guard lock(mutex_);
    return touches_;
  }

private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> formats_;
  bool answering_ = true;
  bool refuse_writes_ = false;
  int touches_ = 0;
};
}  // namespace pimbrel::fake
