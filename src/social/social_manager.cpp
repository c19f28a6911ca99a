#include "social/social_manager.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.h"

namespace pimbrel::social {
namespace {
const std::string* text_of(const Json& o, std::string_view key) {
  const Json* m = json::member(o, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}
std::optional<bool> bool_of(const Json& o, std::string_view key) {
  const Json* m = json::member(o, key);
  if (m && m->is_boolean()) return m->get<bool>();
  return std::nullopt;
}
// Non-negative whole numbers only: a negative or fractional count counts as absent.
std::optional<std::uint64_t> count_of(const Json& o, std::string_view key) {
  const Json* m = json::member(o, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<std::uint64_t>();
  if (m->is_number_integer() && m->get<std::int64_t>() >= 0) return m->get<std::uint64_t>();
  return std::nullopt;
}

QuickFriendSummary quick_friend(const Json& contact) {
  QuickFriendSummary row;
  row.id = *text_of(contact, "id");
  if (const std::string* name = text_of(contact, "name")) row.name = *name;
  if (const std::string* breed = text_of(contact, "breed")) row.breed = normalize_social_breed(*breed);
  if (const std::string* mood = text_of(contact, "mood"); mood && !text::trim(*mood).empty()) row.mood = *mood;
  row.dnd = bool_of(contact, "dnd").value_or(false);
  row.today_interactions = count_of(contact, "todayInteractions").value_or(0);
  if (const std::string* seen = text_of(contact, "lastSeenAt")) row.last_seen_at = *seen;
  row.unread = count_of(contact, "unread").value_or(0);
  row.muted = bool_of(contact, "muted").value_or(false);
  return row;
}

void put_optional(OrderedJson& j, const char* key, const std::optional<std::string>& v) {
  j[key] = v ? OrderedJson(*v) : OrderedJson(nullptr);
}
}  // namespace

std::string normalize_social_breed(std::string_view breed) {
  static constexpr std::array<std::string_view, 7> named = {"black",   "calico",            "orange-tabby", "tuxedo",
                                                            "siamese", "golden-chinchilla", "sakura-mochi"};
  std::string id = text::fold(breed);
  return std::ranges::find(named, id) != named.end() ? id : std::string("ragdoll");
}

std::string friends_tray_label(std::uint64_t count) {
  if (count == 0) return "🐾 宠物好友";
  if (count < 100) return fmt::format("🐾 宠物好友 ({})", count);
  return "🐾 宠物好友 (99+)";
}

OrderedJson social_summary_to_json(const SocialSummary& s) {
  OrderedJson j;
  j["configured"] = s.configured;
  j["signedIn"] = s.signed_in;
  j["serviceUrl"] = s.service_url;
  j["inviteUrl"] = s.invite_url;
  put_optional(j, "pendingInvite", s.pending_invite);
  put_optional(j, "petId", s.pet_id);
  put_optional(j, "petName", s.pet_name);
  if (s.mood) j["mood"] = *s.mood;
  j["dnd"] = s.dnd;
  j["unreadCount"] = s.unread_count;
  j["incomingRequests"] = s.incoming_requests;
  j["friendCount"] = s.friend_count;
  OrderedJson friends = OrderedJson::array();
  for (const QuickFriendSummary& f : s.quick_friends) {
    OrderedJson row;
    row["id"] = f.id;
    row["name"] = f.name;
    row["breed"] = f.breed;
    row["mood"] = f.mood;
    row["dnd"] = f.dnd;
    row["todayInteractions"] = f.today_interactions;
    if (f.last_seen_at) row["lastSeenAt"] = *f.last_seen_at;
    row["unread"] = f.unread;
    row["muted"] = f.muted;
    friends.push_back(std::move(row));
  }
  j["quickFriends"] = std::move(friends);
  return j;
}

SocialManager::SocialManager(SocialServiceConfig config, std::optional<SocialSession> session,
                             std::optional<std::string> startup_invite)
    : config_(std::move(config)), session_(std::move(session)), pending_invite_(std::move(startup_invite)) {}

std::optional<SocialSession> SocialManager::session() const {
  std::lock_guard lock(mutex_);
  return session_;
}
void SocialManager::set_session(std::optional<SocialSession> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}
std::uint64_t SocialManager::account() const {
  std::lock_guard lock(mutex_);
  return account_;
}
bool SocialManager::still_signed_in(std::uint64_t account) const {
  std::lock_guard lock(mutex_);
  return account_ == account && session_.has_value();
}
std::optional<Json> SocialManager::cached_home() const {
  std::lock_guard lock(mutex_);
  return cached_home_;
}
void SocialManager::set_cached_home(std::optional<Json> home) {
  std::lock_guard lock(mutex_);
  cached_home_ = std::move(home);
}
std::optional<std::string> SocialManager::synced_breed() const {
  std::lock_guard lock(mutex_);
  return synced_breed_;
}
void SocialManager::set_synced_breed(std::optional<std::string> breed) {
  std::lock_guard lock(mutex_);
  synced_breed_ = std::move(breed);
}

void SocialManager::apply_profile_result(const Json& reply) {
  if (!reply.is_object()) return;
  std::lock_guard lock(mutex_);
  if (const std::string* id = text_of(reply, "id")) pet_id_ = *id;
  if (const std::string* name = text_of(reply, "name")) pet_name_ = *name;
  if (const std::string* mood = text_of(reply, "mood")) mood_ = *mood;
  if (auto dnd = bool_of(reply, "dnd")) dnd_ = *dnd;
}

void SocialManager::apply_home_snapshot(const Json& reply) {
  if (!reply.is_object()) return;
  if (const Json* profile = json::member(reply, "profile")) apply_profile_result(*profile);
  std::uint64_t unread = 0, friends = 0, incoming = 0;
  std::vector<QuickFriendSummary> rows;
  if (const Json* contacts = json::member(reply, "contacts"); contacts && contacts->is_array()) {
    for (const Json& c : *contacts) {
      if (!c.is_object()) continue;
      unread += count_of(c, "unread").value_or(0);
      if (bool_of(c, "friend").value_or(false)) {
        ++friends;
        if (const std::string* id = text_of(c, "id"); id && !id->empty()) rows.push_back(quick_friend(c));
      }
    }
  }
  // Byte order of the names: an upper-case name comes before a lower-case one.
  std::ranges::stable_sort(rows, [](const QuickFriendSummary& a, const QuickFriendSummary& b) {
    if (a.unread != b.unread) return a.unread > b.unread;
    if (a.today_interactions != b.today_interactions) return a.today_interactions > b.today_interactions;
    return a.name < b.name;
  });
  if (rows.size() > max_quick_friends) rows.resize(max_quick_friends);
  if (const Json* requests = json::member(reply, "requests"); requests && requests->is_array())
    for (const Json& r : *requests)
      if (r.is_object() && bool_of(r, "incoming").value_or(false)) ++incoming;
  std::lock_guard lock(mutex_);
  unread_count_ = unread;
  friend_count_ = friends;
  incoming_requests_ = incoming;
  quick_friends_ = std::move(rows);
}

void SocialManager::set_pending_invite(std::string code) {
  std::lock_guard lock(mutex_);
  pending_invite_ = std::move(code);
}
bool SocialManager::offer_clipboard_invite(const std::string& code) {
  std::lock_guard lock(mutex_);
  if (ignored_invites_.contains(code)) return false;
  pending_invite_ = code;
  return true;
}
void SocialManager::dismiss_pending_invite() {
  std::lock_guard lock(mutex_);
  if (pending_invite_) ignored_invites_.insert(*pending_invite_);
  pending_invite_.reset();
}
void SocialManager::ignore_invite(const std::string& code) {
  std::lock_guard lock(mutex_);
  ignored_invites_.insert(code);
}
void SocialManager::clear_pending_invite() {
  std::lock_guard lock(mutex_);
  pending_invite_.reset();
}
std::optional<std::string> SocialManager::pending_invite() const {
  std::lock_guard lock(mutex_);
  return pending_invite_;
}

void SocialManager::sign_out() {
  std::lock_guard lock(mutex_);
  ++account_;
  session_.reset();
  pet_id_.reset();
  pet_name_.reset();
  mood_.reset();
  dnd_ = false;
  unread_count_ = incoming_requests_ = friend_count_ = 0;
  quick_friends_.clear();
  pending_invite_.reset();
  cached_home_.reset();
}

SocialSummary snapshot_social_summary(const SocialManager& m) {
  std::lock_guard lock(m.mutex_);
  SocialSummary s;
  s.signed_in = m.session_.has_value();
  s.service_url = m.config_.url;
  s.invite_url = m.config_.invite_url;
  s.pending_invite = m.pending_invite_;
  s.pet_id = m.pet_id_;
  s.pet_name = m.pet_name_;
  s.mood = m.mood_;
  s.dnd = m.dnd_;
  s.unread_count = m.unread_count_;
  s.incoming_requests = m.incoming_requests_;
  s.friend_count = m.friend_count_;
  s.quick_friends = m.quick_friends_;
  return s;
}

std::unique_ptr<SocialManager> load_social_manager(std::optional<std::string> startup_invite,
                                                   platform::DataProtection& protection,
                                                   const std::filesystem::path& profile_dir, bool profile_overridden,
                                                   const profile::EnvReader& env) {
  SocialServiceConfig config = resolve_service_config(profile_dir, env);
  auto session = load_social_session(protection, profile_dir, profile_overridden, config.url);
  std::optional<Json> home;
  if (session) home = load_home_cache(profile_dir, config.url);
  auto manager = std::make_unique<SocialManager>(std::move(config), std::move(session), std::move(startup_invite));
  if (home) {
    manager->set_cached_home(*home);
    manager->apply_home_snapshot(*home);
  }
  return manager;
}
}  // namespace pimbrel::social
