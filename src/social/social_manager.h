// The friends client's one state object: the resolved service, the session, the user's own pet
// profile and counters from the last home reply, the short friends list, and the invite waiting
// for the user's decision. One mutex, held only to copy fields in or out (never across a file or
// network step). Any thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/data_protection.h"
#include "process/profile.h"
#include "social/session.h"
#include "social/social_config.h"

namespace pimbrel::social {

struct QuickFriendSummary {
  std::string id;
  std::string name = "好友";
  std::string breed = "ragdoll";
  std::string mood = "🐟 摸鱼中";
  bool dnd = false;
  std::uint64_t today_interactions = 0;
  std::optional<std::string> last_seen_at;
  std::uint64_t unread = 0;
  bool muted = false;
  bool operator==(const QuickFriendSummary&) const = default;
};

struct SocialSummary {
  bool configured = true;
  bool signed_in = false;
  std::string service_url, invite_url;
  std::optional<std::string> pending_invite, pet_id, pet_name, mood;
  bool dnd = false;
  std::uint64_t unread_count = 0, incoming_requests = 0, friend_count = 0;
  std::vector<QuickFriendSummary> quick_friends;
};
OrderedJson social_summary_to_json(const SocialSummary& s);

inline constexpr std::size_t max_quick_friends = 20;

// Trimmed, lower-cased; one of the service's seven named breeds, else "ragdoll".
std::string normalize_social_breed(std::string_view breed);
// The tray's friends item for an unread-plus-requests count.
std::string friends_tray_label(std::uint64_t count);

class SocialManager {
public:
  SocialManager(SocialServiceConfig config, std::optional<SocialSession> session,
                std::optional<std::string> startup_invite);

  const SocialServiceConfig& config() const { return config_; }  // fixed after start
  std::optional<SocialSession> session() const;
  void set_session(std::optional<SocialSession> session);

  // Which account the state belongs to: each sign-out starts a new one. A reply asked for under
  // an earlier account is dropped, so a deletion is never undone by a reply still on its way.
  std::uint64_t account() const;
  // Held across writing the session or home files and the account check before it, and by the
  // deletion across its sign-out and the files' removal: one writer of those files at a time.
  // Taken before the state's own lock, never inside it.
  std::unique_lock<std::mutex> lock_files() const { return std::unique_lock(files_mutex_); }
  // Whether `account` is still the signed-in one (call with lock_files() held).
  bool still_signed_in(std::uint64_t account) const;

  std::optional<Json> cached_home() const;
  void set_cached_home(std::optional<Json> home);
  std::optional<std::string> synced_breed() const;
  void set_synced_breed(std::optional<std::string> breed);

  // Profile reply: each of id, name, mood that is a text and dnd when a boolean replace the
  // stored ones; absent members leave them.
  void apply_profile_result(const Json& reply);
  // Home reply: its profile as above; the counters and the friends list replaced as a whole.
  void apply_home_snapshot(const Json& reply);

  // Invites, by where they came from. Each returns whether the invite is now pending.
  void set_pending_invite(std::string code);        // start and a second start: always
  bool offer_clipboard_invite(const std::string& code);  // not when dismissed before
  void dismiss_pending_invite();                     // it is then never offered again
  void ignore_invite(const std::string& code);       // the user's own invites
  void clear_pending_invite();                       // account deletion
  std::optional<std::string> pending_invite() const;

  // Account deletion: signed out, profile and counters emptied, a new account begun; the synced
  // breed and dismissed invites kept.
  void sign_out();

  friend SocialSummary snapshot_social_summary(const SocialManager& m);

private:
  const SocialServiceConfig config_;
  mutable std::mutex files_mutex_;
  mutable std::mutex mutex_;
  std::optional<SocialSession> session_;
  std::uint64_t account_ = 0;
  std::optional<std::string> pet_id_, pet_name_, mood_;
  bool dnd_ = false;
  std::uint64_t unread_count_ = 0, incoming_requests_ = 0, friend_count_ = 0;
  std::vector<QuickFriendSummary> quick_friends_;
  std::optional<std::string> pending_invite_, synced_breed_;
  std::optional<Json> cached_home_;
  std::set<std::string> ignored_invites_;
};

SocialSummary snapshot_social_summary(const SocialManager& m);

// The start's manager: the service resolved, the session loaded (kept only when it names that
// service), and the cached home applied when a session was kept.
std::unique_ptr<SocialManager> load_social_manager(std::optional<std::string> startup_invite,
                                                   platform::DataProtection& protection,
                                                   const std::filesystem::path& profile_dir, bool profile_overridden,
                                                   const profile::EnvReader& env = profile::read_env);
}  // namespace pimbrel::social
