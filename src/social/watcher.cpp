#include "social/watcher.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

#include "social/social_manager.h"
#include "social/transport.h"

namespace pimbrel::social {
namespace fs = std::filesystem;

namespace {
const Json* text_member(const Json& value, std::string_view key) {
  const Json* v = json::member(value, key);
  return v && v->is_string() ? v : nullptr;
}

bool real_sleep(std::stop_token stop, std::chrono::milliseconds period) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  cv.wait_for(lock, stop, period, [] { return false; });
  return !stop.stop_requested();
}

// The watcher's own state, on its thread alone.
struct Watch {
  const Client& client;
  Transport transport;  // the client's, ended by the watcher's stop
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<bool(std::stop_token, std::chrono::milliseconds)> sleep;
  std::uint64_t cycles = 0;
  bool fallback = false;
  std::chrono::system_clock::time_point last_home{};  // the epoch: never
  std::optional<std::uint64_t> last_tray_count;
  std::string last_summary;  // compact JSON; empty: none given yet

  SocialManager& manager() const { return *client.manager; }

  void emit_interaction(const OrderedJson& interaction) const {
    if (client.effects.emit) client.effects.emit("", "tovuna-friend-interaction", Json::parse(json::compact(interaction)));
  }

  // The tray count and the pages' summary, each only when it changed since the watcher last
  // gave it: an unchanged summary after every home refresh would run both pages' handlers and
  // repaint the pet window for nothing. Pages that start meanwhile ask for the summary themselves.
  void publish() {
    SocialSummary s = snapshot_social_summary(manager());
    std::uint64_t count = s.unread_count + s.incoming_requests;
    if (last_tray_count != count) {
      last_tray_count = count;
      if (client.effects.tray_count) client.effects.tray_count(count);
    }
    std::string text = json::compact(social_summary_to_json(s));
    if (text == last_summary) return;
    last_summary = std::move(text);
    emit_social_summary(last_summary, client.effects);
  }

  // The home snapshot, cached and applied by the operation itself.
  Result<Json> refresh_home() {
    auto home = perform_social_operation(transport, manager(), client.effects, "home", Json::object());
    if (!home) return home;
    last_home = now();
    publish();
    return home;
  }

  // The first signed-in cycle: the home, and the service profile's breed brought in line.
  void first_cycle() {
    std::string breed = current_cat_breed(client.effects);
    auto home = refresh_home();
    if (!home) return sync_profile_breed(transport, manager(), breed);
    const Json* profile = json::member(*home, "profile");
    const Json* theirs = profile && profile->is_object() ? text_member(*profile, "breed") : nullptr;
    if (theirs && normalize_social_breed(theirs->get<std::string>()) == breed) manager().set_synced_breed(breed);
    else sync_profile_breed(transport, manager(), breed);
  }

  // One long poll; true when an interaction came. A failure pauses (false when stopped meanwhile).
  bool long_poll(std::stop_token stop, bool& emitted) {
    auto token = ensure_social_access_token(transport, manager(), false);
    if (!token) return sleep(stop, failed_wait_pause);
    const Json body{{"timeoutMs", long_poll_timeout_ms}};
    auto reply = send_social_request(transport, token->base_url, "/rest/v1/rpc/pet_social_wait", body, token->token);
    if (!reply && reply.error().status == 401) {
      auto again = ensure_social_access_token(transport, manager(), true);
      if (!again) return sleep(stop, failed_wait_pause);
      reply = send_social_request(transport, again->base_url, "/rest/v1/rpc/pet_social_wait", body, again->token);
    }
    if (stop.stop_requested()) return false;
    if (!reply) {
      if (reply.error().status == 404) {
        fallback = true;
        return true;
      }
      return sleep(stop, failed_wait_pause);
    }
    if (auto interaction = parse_friend_interaction(*reply)) {
      emit_interaction(*interaction);
      emitted = true;
    }
    return true;
  }

  bool fallback_poll(std::stop_token stop, bool& emitted) {
    if (!sleep(stop, fallback_poll_pause)) return false;
    if (!manager().session()) return true;
    auto reply = call_pet_social_rpc(transport, manager(), "next_interaction", Json::object());
    if (stop.stop_requested()) return false;
    if (!reply) return true;
    if (auto interaction = parse_friend_interaction(*reply)) {
      emit_interaction(*interaction);
      emitted = true;
    }
    return true;
  }

  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (!manager().session()) {
        if (!sleep(stop, signed_out_pause)) return;
        continue;
      }
      bool first = cycles == 0;
      if (first) first_cycle();
      if (stop.stop_requested()) return;
      bool emitted = false;
      if (!(fallback ? fallback_poll(stop, emitted) : long_poll(stop, emitted))) return;
      auto t = now();
      if (emitted || first || t < last_home || t - last_home >= home_refresh_period) (void)refresh_home();
      ++cycles;
    }
  }
};
}  // namespace

std::optional<OrderedJson> parse_friend_interaction(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const Json* kind = text_member(reply, "kind");
  if (!kind || kind->get<std::string>().empty()) return std::nullopt;
  OrderedJson out;
  out["kind"] = kind->get<std::string>();
  const Json* sender = text_member(reply, "sender");
  out["sender"] = sender ? sender->get<std::string>() : std::string("好友小猫");
  for (std::string_view key : {"senderId", "breed", "body"})
    if (const Json* v = text_member(reply, key)) out[std::string(key)] = v->get<std::string>();
  return out;
}

void sweep_header_files(const fs::path& profile_dir, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(profile_dir / "tmp", ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("tovuna-social-hdr-") || !name.ends_with(".cfg")) continue;
    std::error_code time_ec;
    fs::file_time_type written = fs::last_write_time(entry.path(), time_ec);
    if (time_ec || now - written > header_file_max_age) fs::remove(entry.path(), time_ec);
  }
}

void run_social_watcher(std::stop_token stop, const Client& client, const WatcherClock& clock) {
  if (!client.manager) return;
  Watch w{client, client.transport, clock.now, clock.sleep};
  w.transport.cancel = stop;
  if (!w.now) w.now = [] { return std::chrono::system_clock::now(); };
  if (!w.sleep) w.sleep = real_sleep;
  w.run(stop);
}
}  // namespace pimbrel::social
