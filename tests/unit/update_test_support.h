// What the update tests share: a throwaway Ed25519 signer installed as the release key through
// TOVUNA_UPDATE_PUBKEY, signed envelopes, and tar.gz archives built entry by entry (so crafted
// entries, links, long names and bad sizes can be written on purpose).
#pragma once
#include <sodium.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "update/signed_document.h"

namespace update_test {
struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  Signer() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string public_hex() const { return hex(std::string_view(reinterpret_cast<const char*>(pk.data()), pk.size())); }
  std::string sign_hex(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return hex(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
  }
  std::string envelope(std::string_view payload) const {
    return pimbrel::signed_document::write_signed_envelope(payload, sign_hex(payload));
  }
  // Installs this signer as the release key for the rest of the process (tests run in one).
  void install() const { ::setenv("TOVUNA_UPDATE_PUBKEY", public_hex().c_str(), 1); }
  static std::string hex(std::string_view bytes) {
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out.pop_back();
    return out;
  }
};

struct TarEntry {
  std::string name;
  std::string data;
  char type = '0';
  std::string prefix;
  std::string size_field;  // written as given instead of the octal size when not empty
};

inline std::string tar(const std::vector<TarEntry>& entries, bool end_marker = true) {
  std::string out;
  for (const auto& e : entries) {
    std::array<char, 512> h{};
    std::memcpy(h.data(), e.name.data(), std::min<std::size_t>(e.name.size(), 100));
    std::memcpy(h.data() + 100, "0000644", 7);
    std::string size = e.size_field.empty() ? ([&] {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%011llo", static_cast<unsigned long long>(e.data.size()));
      return std::string(buf);
    })()
                                            : e.size_field;
    std::memcpy(h.data() + 124, size.data(), std::min<std::size_t>(size.size(), 12));
    h[156] = e.type;
    std::memcpy(h.data() + 257, "ustar", 5);
    std::memcpy(h.data() + 345, e.prefix.data(), std::min<std::size_t>(e.prefix.size(), 155));
    out.append(h.data(), h.size());
    out += e.data;
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  if (end_marker) out.append(1024, '\0');
  return out;
}

inline std::string gzip(std::string_view bytes) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string tar_gz(const std::vector<TarEntry>& entries) { return gzip(tar(entries)); }
}  // namespace update_test
