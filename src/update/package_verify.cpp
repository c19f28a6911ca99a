#include "update/package_verify.h"

#include <fmt/format.h>
#include <sodium.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/identity.h"
#include "core/log.h"
#include "core/path_guard.h"
#include "core/text.h"

#ifndef PIMBREL_UPDATE_PUBKEY
#define PIMBREL_UPDATE_PUBKEY ""
#endif

namespace pimbrel::package_verify {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view built_in_key = PIMBREL_UPDATE_PUBKEY;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string mib_text(std::uint64_t bytes) { return fmt::format("{:.1f}", static_cast<double>(bytes) / 1048576.0); }

// The field bytes up to the first NUL, as UTF-8 with invalid sequences replaced.
std::string tar_text(const char* field, std::size_t length) {
  const std::size_t n = strnlen(field, length);
  return text::valid_utf8(std::string_view(field, n));
}

// Major, minor, patch: blanks trimmed, leading "v"/"V" dropped, cut at "-" or "+", unreadable parts 0.
std::array<std::uint64_t, 3> version_triplet(std::string_view text) {
  std::string_view s = text::trim(text);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  s = s.substr(0, s.find_first_of("-+"));
  std::array<std::uint64_t, 3> out{0, 0, 0};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t dot = s.find('.');
    std::string_view part = s.substr(0, dot);
    std::uint64_t value = 0;
    bool ok = !part.empty();
    for (char c : part) {
      if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) { ok = false; break; }
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    out[i] = ok ? value : 0;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

Result<std::string> gunzip_capped(std::string_view archive, std::uint64_t max_unpacked) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("解压 gzip 失败: 无法初始化解压器");
  std::string out;
  const std::uint64_t limit = max_unpacked + 1;  // one byte more tells "over the cap" from "exactly"
  std::array<char, 65536> chunk{};
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
  z.avail_in = static_cast<uInt>(archive.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      std::string why = z.msg ? z.msg : (rc == Z_BUF_ERROR ? "数据不完整" : "数据损坏");
      inflateEnd(&z);
      return fail(fmt::format("解压 gzip 失败: {}", why));
    }
    const std::size_t got = chunk.size() - z.avail_out;
    const std::size_t room = static_cast<std::size_t>(limit - out.size());
    out.append(chunk.data(), std::min(got, room));
    if (out.size() >= limit) break;
    if (got == 0 && z.avail_in == 0 && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return fail("解压 gzip 失败: 数据不完整");
    }
  }
  inflateEnd(&z);
  return out;
}

bool all_zero(const char* block) {
  for (int i = 0; i < 512; ++i)
    if (block[i] != 0) return false;
  return true;
}
}  // namespace

std::string update_public_key_hex() {
  if (const char* env = std::getenv("TOVUNA_UPDATE_PUBKEY"); env && !text::trim(env).empty())
    return std::string(text::trim(env));
  return std::string(text::trim(built_in_key));
}

Result<std::string> decode_hex(std::string_view text) {
  const std::string_view s = text::trim(text);
  if (s.size() % 2 != 0) return fail("无效的十六进制长度");
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = hex_value(static_cast<unsigned char>(s[i]));
    const int lo = hex_value(static_cast<unsigned char>(s[i + 1]));
    if (hi < 0 || lo < 0) return fail("包含非法十六进制字符");
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), digest.data(), digest.size());
  out.pop_back();
  return out;
}

bool sha256_matches(std::string_view bytes, std::string_view expected) {
  return text::ascii_lower(text::trim(expected)) == sha256_hex(bytes);
}

Result<void> verify_ed25519_signature_with(std::string_view public_key_hex, std::string_view message,
                                           std::string_view signature_hex) {
  if (sodium_init() < 0) return fail("Ed25519 签名验证未通过，已拒绝未授权更新包");
  auto key = decode_hex(public_key_hex);
  if (!key) return fail(key.error());
  if (key->size() != crypto_sign_PUBLICKEYBYTES) return fail("公钥长度必须为 32 字节");
  const auto* pk = reinterpret_cast<const unsigned char*>(key->data());
  // Adding the point to itself decodes it and checks it lies on the curve, nothing more: a key of
  // small order still decodes and is refused by the strict verification below.
  std::array<unsigned char, 32> doubled{};
  if (crypto_core_ed25519_add(doubled.data(), pk, pk) != 0)
    return fail("无效 Ed25519 公钥: 不是 Edwards 曲线上的点");
  auto signature = decode_hex(signature_hex);
  if (!signature) return fail(signature.error());
  if (signature->size() != crypto_sign_BYTES) return fail("签名长度必须为 64 字节");
  // Strict: S canonical, R and the key not of small order, R's encoding compared byte for byte.
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk) != 0)
    return fail("Ed25519 签名验证未通过，已拒绝未授权更新包");
  return {};
}

Result<void> verify_ed25519_signature(std::string_view message, std::string_view signature_hex) {
  const std::string key = update_public_key_hex();
  if (key.empty()) {
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
      log::line("update signature", "no release key is configured (PIMBREL_UPDATE_PUBKEY), every update is refused");
    return fail(std::string(no_key_message));
  }
  return verify_ed25519_signature_with(key, message, signature_hex);
}

std::string sanitize_dir_name(std::string_view text) {
  std::string out;
  for (char c : text::trim(text)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_';
    if (!keep) continue;
    out.push_back(c);
    if (out.size() == 48) break;
  }
  if (out.empty() || out == "." || out == "..") return "invalid";
  return out;
}

Result<std::uint64_t> extract_tar_gz(std::string_view archive, const fs::path& destination, std::uint64_t max_packed,
                                     std::uint64_t max_unpacked) {
  if (archive.size() > max_packed) return fail(fmt::format("热更新压缩包超过 {} MiB 上限", mib_text(max_packed)));
  auto tar = gunzip_capped(archive, max_unpacked);
  if (!tar) return fail(tar.error());
  if (tar->size() > max_unpacked)
    return fail(fmt::format("热更新解压后体积超过 {} MiB 安全上限", mib_text(max_unpacked)));

  std::error_code ec;
  fs::remove_all(destination, ec);
  ec.clear();
  fs::create_directories(destination, ec);
  if (ec) return fail(fmt::format("创建解压目录失败: {}", ec.message()));

  const std::string& data = *tar;
  std::size_t offset = 0;
  std::uint64_t files = 0;
  std::uint64_t total = 0;
  std::optional<std::string> long_name;
  while (data.size() - offset >= 512 && !all_zero(data.data() + offset)) {
    const char* header = data.data() + offset;
    const std::string size_text(text::trim(tar_text(header + 124, 12)));
    std::uint64_t size = 0;
    for (char c : size_text) {
      if (c < '0' || c > '7' || size > (UINT64_MAX >> 3)) return fail(fmt::format("无效的 tar 文件大小字段: {}", size_text));
      size = size * 8 + static_cast<std::uint64_t>(c - '0');
    }
    const std::uint64_t start = offset + 512;
    if (size > data.size() - start) return fail("tar 归档截断或长度越界");
    const std::uint64_t next = start + (size + 511) / 512 * 512;
    if (next > data.size()) return fail("tar 归档截断或长度越界");
    offset = static_cast<std::size_t>(next);
    const char type = header[156];
    const std::string_view body(data.data() + start, static_cast<std::size_t>(size));
    if (type == 'g' || type == 'x') continue;
    if (type == 'L') {
      std::string name = text::valid_utf8(body);
      while (!name.empty() && name.back() == '\0') name.pop_back();
      long_name = std::move(name);
      continue;
    }
    std::string name;
    if (long_name) {
      name = std::move(*long_name);
      long_name.reset();
    } else {
      name = tar_text(header, 100);
      if (std::string prefix = tar_text(header + 345, 155); !prefix.empty()) name = prefix + "/" + name;
    }
    auto relative = path_guard::check_safe_relative_path(name);
    if (!relative) return fail(relative.error());
    if (relative->empty()) continue;
    const fs::path target = destination / *relative;
    if (type == '0' || type == '\0') {
      if (++files > max_archive_files) return fail("热更新文件数量超过安全上限");
      total = total + size < total ? UINT64_MAX : total + size;
      if (total > max_unpacked) return fail("热更新总文件体积超过安全上限");
      fs::create_directories(target.parent_path(), ec);
      if (ec) return fail(fmt::format("创建父目录失败: {}", ec.message()));
      // A folder entry or an earlier file cannot turn into a link here (only plain entries are
      // written), but never write through one that was planted: replace, do not follow.
      if (fs::is_symlink(fs::symlink_status(target, ec))) fs::remove(target, ec);
      std::ofstream out(target, std::ios::binary | std::ios::trunc);
      out.write(body.data(), static_cast<std::streamsize>(body.size()));
      out.close();
      if (!out) return fail(fmt::format("写入热更新文件失败: {}", std::error_code(errno, std::generic_category()).message()));
    } else if (type == '5') {
      fs::create_directories(target, ec);
      if (ec) return fail(fmt::format("创建目录失败: {}", ec.message()));
    } else {
      return fail(fmt::format("安全拦截：热更新包包含非普通文件条目 (type={})", type));
    }
  }
  if (files == 0) return fail("热更新归档为空");
  return files;
}

bool is_native_version_compatible(std::string_view minimum, std::optional<std::string_view> maximum) {
  const auto native = version_triplet(identity::version);
  if (native < version_triplet(minimum)) return false;
  if (!maximum) return true;
  return !(native > version_triplet(*maximum));
}
}  // namespace pimbrel::package_verify
