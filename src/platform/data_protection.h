// Secrets kept on disk (the friends session): sealed with libsodium's secretbox under a random
// 32-byte key. The key lives in the desktop's Secret Service while its collection is unlocked, and
// otherwise in a key file (mode 0600, outside the profile folder). The sealed bytes say which of
// the two holds their key, so a box made under one still opens when the other is in use now.
// Any thread; one key is looked up once and kept in memory for the object's life.
#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pimbrel::platform {

// The desktop's keyring, holding named keys. Never prompts the user.
class SecretKeys {
public:
  virtual ~SecretKeys() = default;
  // The stored key; nullopt when there is none or its collection is locked. An error when no
  // keyring answers.
  virtual Result<std::optional<std::string>> lookup(std::string_view name) = 0;
  // Stores the key in the default collection; an error when that is missing or locked.
  virtual Result<void> store(std::string_view name, std::string_view key) = 0;
};

// The entry the desktop library exports for its keyring (C linkage, looked up with dlsym); null
// with `error` set where the library was built without one.
using OpenSecretKeysFn = SecretKeys* (*)(std::string* error);
inline constexpr const char* open_secret_keys_symbol = "pimbrel_open_secret_keys";

class DataProtection {
public:
  virtual ~DataProtection() = default;
  virtual Result<std::string> protect(std::string_view plain) = 0;
  // An error for bytes that are not an intact box of ours, or whose key is not at hand.
  virtual Result<std::string> unprotect(std::string_view sealed) = 0;
};

// The box: "TVDP", the keeper (1 the keyring, 2 the key file), a 24-byte nonce, then the
// secretbox of the plain bytes.
class SealedBoxProtection final : public DataProtection {
public:
  enum class Keeper : unsigned char { keyring = 1, key_file = 2 };
  // `keyring` may be null (no Secret Service on this desktop); it outlives this object.
  SealedBoxProtection(SecretKeys* keyring, std::filesystem::path key_file);
  ~SealedBoxProtection() override;

  Result<std::string> protect(std::string_view plain) override;
  Result<std::string> unprotect(std::string_view sealed) override;

  static constexpr std::string_view magic = "TVDP";
  static constexpr std::string_view key_name = "social-session";

private:
  struct Key {
    Keeper keeper;
    std::string bytes;
  };
  // The key protect() seals with: the keyring's (made there when missing), else the key file's.
  Result<Key> sealing_key();
  Result<std::string> key_of(Keeper keeper);  // for unprotect(); never creates one
  Result<std::string> key_file_key(bool create);

  std::mutex mutex_;
  SecretKeys* keyring_;
  std::filesystem::path key_file_;
  std::optional<std::string> keyring_key_, file_key_;
};

// $XDG_CONFIG_HOME (default $HOME/.config) / "tovuna-pet" / "data-protection.key"; empty when
// neither variable is set.
std::filesystem::path data_protection_key_path(const std::optional<std::string>& xdg_config_home,
                                               const std::optional<std::string>& home);
}  // namespace pimbrel::platform
