// The desktop's Secret Service (org.freedesktop.secrets on the session bus) through libsecret.
// Locked items and collections count as absent: nothing here ever asks for an unlock, so no
// prompt appears. Any thread: each call runs its D-Bus exchange on a private main context.
#pragma once
#include "platform/data_protection.h"

namespace pimbrel::platform::linux_desktop {
class SecretServiceKeys final : public SecretKeys {
public:
  Result<std::optional<std::string>> lookup(std::string_view name) override;
  Result<void> store(std::string_view name, std::string_view key) override;
};
}  // namespace pimbrel::platform::linux_desktop
