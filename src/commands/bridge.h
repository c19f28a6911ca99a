// The page bridge: what the messages between pages and the native side mean.
//
// Page -> native (one JSON text per message, posted by the injected bridge script):
//   {"kind":"invoke","id":N,"cmd":"name","args":{...}}
//   {"kind":"listen","event":"name"}  {"kind":"unlisten","event":"name"}
//   {"kind":"emit","event":"name","payload":V,"target":"label"|null}
//   {"kind":"window","id":N,"op":"show"|...,"args":{...}}
// Native -> page (window.__PIMBREL__.receive(message)):
//   {"kind":"reply","id":N,"ok":true,"value":V} | {"kind":"reply","id":N,"ok":true,"bytes":"<base64>"}
//   {"kind":"reply","id":N,"ok":false,"error":"message"}
//   {"kind":"event","event":"name","id":K,"payload":V}
//
// Events go only to windows whose page listens for them. emit() may be called from any thread
// and never waits for a page; page messages arrive on the main thread.
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "core/json.h"
#include "platform/window_host.h"

namespace pimbrel::commands {

// Events only native code may send; a page's emit of one is refused.
bool is_native_only_event(std::string_view event);

// Which commands a window outside the capability may call (its own feature's commands).
using CommandAllowance = bool (*)(std::string_view label, std::string_view command);

class Bridge : public platform::PageListener {
public:
  Bridge(platform::WindowHost& host, commands::Dispatcher& dispatcher, CommandAllowance allowance = nullptr);

  // Sends an event to one window, or to every listening window when label is empty.
  void emit(std::string_view label, std::string_view event, const Json& payload);
  bool listens(std::string_view label, std::string_view event) const;
  // Native listeners hear every event emitted through the bridge, by native code or a page,
  // whoever listens; on the emitting thread, before the pages get it. Register before run().
  using NativeListener = std::function<void(std::string_view event, const Json& payload)>;
  void add_native_listener(NativeListener listener);
  // Hears each window's end (closed by hand or by the program); main thread. Register before run().
  using ClosedListener = std::function<void(std::string_view label)>;
  void add_window_closed_listener(ClosedListener listener);

  void on_page_message(std::string_view label, std::string_view message) override;
  void on_page_loaded(std::string_view label) override;
  void on_window_closed(std::string_view label) override;

  // Bytes per page message read at most; larger ones are dropped before parsing.
  static constexpr std::size_t max_message_bytes = 64u << 20;
private:
  void reply(std::string_view label, const Json& id, Result<commands::Reply> result);
  void handle_invoke(std::string_view label, const Json& msg);
  void handle_window(std::string_view label, const Json& msg);
  Result<Json> window_op(std::string_view label, std::string_view op, const Json& args);

  platform::WindowHost& host_;
  commands::Dispatcher& dispatcher_;
  CommandAllowance allowance_;
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>, std::less<>> listening_;
  std::vector<NativeListener> native_listeners_;  // fixed once the loop runs
  std::vector<ClosedListener> closed_listeners_;  // likewise
  unsigned long long next_event_id_ = 0;
};
}  // namespace pimbrel::commands
