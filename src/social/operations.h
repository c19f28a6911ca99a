// The friends operations the pages call by name (one allow-list), read back into the manager,
// and the account's life: sign-up with no password, naming the pet, and deletion. Blocking: the
// worker pool. Each takes the manager's lock only to copy fields in or out.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "social/transport.h"

namespace pimbrel::social {

// Whether the pages may call `name` (exact bytes: "profile " is not "profile").
bool is_social_operation(std::string_view name);

// Where the operations' effects go beyond the manager: the pages' events, the tray's friends item,
// the settings' cat breed.
struct Effects {
  std::function<void(std::string_view label, std::string_view event, const Json& payload)> emit;  // "" = all
  std::function<void(std::uint64_t count)> tray_count;
  std::function<std::string()> cat_breed;  // the settings' catBreed as stored
};

// The service breed of the settings' cat.
std::string current_cat_breed(const Effects& fx);

// The reply (with `link` added for `invite`), or the message.
Result<Json> perform_social_operation(const Transport& t, SocialManager& m, const Effects& fx, std::string_view operation,
                                      Json payload);
// The command body: the outgoing visit announced first, the summary after the operations that
// change it.
Result<Json> execute_social_rpc(const Transport& t, SocialManager& m, const Effects& fx, std::string_view operation,
                                Json payload);
// Brings the service profile's breed in line with `breed`; failures are silent.
void sync_profile_breed(const Transport& t, SocialManager& m, std::string_view breed);

Result<Json> connect_social_account(const Transport& t, SocialManager& m, const Effects& fx,
                                    const std::optional<std::string>& initial_name);
Result<Json> delete_social_account(const Transport& t, SocialManager& m, const Effects& fx);

void emit_social_summary(const SocialManager& m, const Effects& fx);
// The same event with a summary already made (its compact JSON text).
void emit_social_summary(std::string_view compact_summary, const Effects& fx);

// What the command bodies reach: the state, the road to the service and the effects.
struct Client {
  SocialManager* manager = nullptr;
  Transport transport;
  Effects effects;
};
}  // namespace pimbrel::social
