#include "platform/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace pimbrel::platform {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t key_bytes = crypto_secretbox_KEYBYTES;
constexpr std::size_t nonce_bytes = crypto_secretbox_NONCEBYTES;
constexpr std::size_t head_bytes = SealedBoxProtection::magic.size() + 1 + nonce_bytes;

std::string sys_error() { return std::strerror(errno); }

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

std::string random_key() {
  std::string key(key_bytes, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

Result<std::optional<std::string>> read_key_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail(fmt::format("data protection: open {}: {}", path.string(), sys_error()));
  }
  std::string key(key_bytes + 1, '\0');
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(key_bytes)) {
    wipe(key);
    return fail(fmt::format("data protection: {} does not hold a key", path.string()));
  }
  key.resize(key_bytes);
  return key;
}

// A new key file appears whole or not at all: written to a private sibling, then linked to its
// name, which fails when another process made one first (that one is then read).
Result<void> create_key_file(const fs::path& path, const std::string& key) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("data protection: create {}: {}", path.parent_path().string(), ec.message()));
  ::chmod(path.parent_path().c_str(), 0700);
  fs::path tmp = path;
  tmp += fmt::format(".new-{}", ::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(fmt::format("data protection: create {}: {}", tmp.string(), sys_error()));
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  std::string why = ok ? "" : sys_error();
  ::close(fd);
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    why = errno == EEXIST ? "" : sys_error();
  }
  ::unlink(tmp.c_str());
  if (!ok && !why.empty()) return fail(fmt::format("data protection: write {}: {}", path.string(), why));
  if (ok) {
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}
}  // namespace

SealedBoxProtection::SealedBoxProtection(SecretKeys* keyring, fs::path key_file)
    : keyring_(keyring), key_file_(std::move(key_file)) {
  if (sodium_init() < 0) keyring_ = nullptr;  // NOTE: libsodium only fails here without a random source
}

SealedBoxProtection::~SealedBoxProtection() {
  if (keyring_key_) wipe(*keyring_key_);
  if (file_key_) wipe(*file_key_);
}

Result<std::string> SealedBoxProtection::key_file_key(bool create) {
  if (file_key_) return *file_key_;
  if (key_file_.empty()) return fail("data protection: no folder for the key file");
  auto read = read_key_file(key_file_);
  if (!read) return fail(read.error());
  if (!*read) {
    if (!create) return fail("data protection: the key file is missing");
    std::string fresh = random_key();
    auto made = create_key_file(key_file_, fresh);
    wipe(fresh);
    if (!made) return fail(made.error());
    read = read_key_file(key_file_);
    if (!read) return fail(read.error());
    if (!*read) return fail("data protection: the key file vanished");
  }
  file_key_ = std::move(**read);
  return *file_key_;
}

Result<std::string> SealedBoxProtection::key_of(Keeper keeper) {
  if (keeper == Keeper::key_file) return key_file_key(false);
  if (keyring_key_) return *keyring_key_;
  if (!keyring_) return fail("data protection: this desktop has no keyring");
  auto found = keyring_->lookup(key_name);
  if (!found) return fail(found.error());
  if (!*found || (*found)->size() != key_bytes) return fail("data protection: the keyring has no key (or is locked)");
  keyring_key_ = std::move(**found);
  return *keyring_key_;
}

Result<SealedBoxProtection::Key> SealedBoxProtection::sealing_key() {
  if (keyring_key_) return Key{Keeper::keyring, *keyring_key_};
  if (keyring_) {
    auto found = keyring_->lookup(key_name);
    if (found && *found && (*found)->size() == key_bytes) {
      keyring_key_ = std::move(**found);
      return Key{Keeper::keyring, *keyring_key_};
    }
    // No key yet in an unlocked collection: make one there. A locked or absent keyring refuses
    // the store, and the key file takes over.
    if (found && !*found) {
      std::string fresh = random_key();
      if (keyring_->store(key_name, fresh)) {
        keyring_key_ = std::move(fresh);
        return Key{Keeper::keyring, *keyring_key_};
      }
      wipe(fresh);
    }
  }
  auto key = key_file_key(true);
  if (!key) return fail(key.error());
  return Key{Keeper::key_file, *key};
}

Result<std::string> SealedBoxProtection::protect(std::string_view plain) {
  std::lock_guard lock(mutex_);
  auto key = sealing_key();
  if (!key) return fail(key.error());
  std::string out(head_bytes + crypto_secretbox_MACBYTES + plain.size(), '\0');
  std::memcpy(out.data(), magic.data(), magic.size());
  out[magic.size()] = static_cast<char>(key->keeper);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + magic.size() + 1);
  randombytes_buf(nonce, nonce_bytes);
  crypto_secretbox_easy(reinterpret_cast<unsigned char*>(out.data() + head_bytes),
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce,
                        reinterpret_cast<const unsigned char*>(key->bytes.data()));
  wipe(key->bytes);
  return out;
}

Result<std::string> SealedBoxProtection::unprotect(std::string_view sealed) {
  std::lock_guard lock(mutex_);
  if (sealed.size() < head_bytes + crypto_secretbox_MACBYTES || !sealed.starts_with(magic))
    return fail("data protection: not a sealed box");
  auto keeper = static_cast<Keeper>(static_cast<unsigned char>(sealed[magic.size()]));
  if (keeper != Keeper::keyring && keeper != Keeper::key_file) return fail("data protection: unknown key keeper");
  auto key = key_of(keeper);
  if (!key) return fail(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + magic.size() + 1);
  std::string_view box = sealed.substr(head_bytes);
  std::string plain(box.size() - crypto_secretbox_MACBYTES, '\0');
  int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                          reinterpret_cast<const unsigned char*>(box.data()), box.size(), nonce,
                                          reinterpret_cast<const unsigned char*>(key->data()));
  wipe(*key);
  if (opened != 0) {
    wipe(plain);
    return fail("data protection: the box was changed or sealed under another key");
  }
  return plain;
}

fs::path data_protection_key_path(const std::optional<std::string>& xdg_config_home,
                                  const std::optional<std::string>& home) {
  fs::path base;
  if (xdg_config_home && !xdg_config_home->empty() && fs::path(*xdg_config_home).is_absolute()) base = *xdg_config_home;
  else if (home && !home->empty()) base = fs::path(*home) / ".config";
  if (base.empty()) return {};
  return base / "tovuna-pet" / "data-protection.key";
}
}  // namespace pimbrel::platform
