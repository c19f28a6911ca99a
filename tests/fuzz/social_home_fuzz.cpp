// A home reply and an interaction reply of any shape, as the friends service might send them: the
// summary keeps at most 20 friends, each with an id, in display order, never more than it counts,
// and it and the interaction always write out.
#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "fuzz_checks.h"
#include "social/social_manager.h"
#include "social/watcher.h"

using namespace pimbrel;
using namespace pimbrel::social;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse_strict(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  SocialManager m(SocialServiceConfig{"http://127.0.0.1:1", "http://127.0.0.1:1/invite/"}, std::nullopt, std::nullopt);
  m.apply_home_snapshot(*parsed);
  if (const Json* profile = json::member(*parsed, "profile")) m.apply_profile_result(*profile);
  SocialSummary s = snapshot_social_summary(m);
  fuzz::require(s.quick_friends.size() <= max_quick_friends);
  fuzz::require(s.friend_count >= s.quick_friends.size());
  for (std::size_t i = 0; i < s.quick_friends.size(); ++i) {
    const QuickFriendSummary& f = s.quick_friends[i];
    fuzz::require(!f.id.empty());
    fuzz::require(normalize_social_breed(f.breed) == f.breed);
    if (i == 0) continue;
    const QuickFriendSummary& before = s.quick_friends[i - 1];
    fuzz::require(before.unread > f.unread ||
                  (before.unread == f.unread && (before.today_interactions > f.today_interactions ||
                                                 (before.today_interactions == f.today_interactions && before.name <= f.name))));
  }
  (void)json::compact(social_summary_to_json(s));
  if (auto interaction = parse_friend_interaction(*parsed)) {
    fuzz::require(!(*interaction)["kind"].get<std::string>().empty());
    (void)json::compact(*interaction);
  }
  return 0;
}
