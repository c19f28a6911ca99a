// The checks every update document and package passes: hex, digests, the strict signature, folder
// names, the tar.gz reader's caps and refusals, and the signed-document envelope.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/base64.h"
#include "test_support.h"
#include "update/package_verify.h"
#include "update/signed_document.h"
#include "update_test_support.h"

using namespace pimbrel;
using namespace pimbrel::package_verify;
namespace fs = std::filesystem;

namespace {
// S += L (the group order) keeps the equation true for a verifier that reduces S first.
std::string with_s_plus_order(std::string sig_hex) {
  static const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  std::string sig = *decode_hex(sig_hex);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned v = static_cast<unsigned char>(sig[32 + i]) + order[i] + carry;
    sig[32 + i] = static_cast<char>(v & 0xff);
    carry = v >> 8;
  }
  return update_test::Signer::hex(sig);
}

const std::string identity_point = "01" + std::string(62, '0');
}  // namespace

TEST(PackageVerify, HexDigestAndFolderNames) {
  EXPECT_EQ(decode_hex("  0aFf \n"), std::string("\x0a\xff", 2));
  EXPECT_EQ(decode_hex(""), std::string());
  EXPECT_EQ(decode_hex("abc").error(), "无效的十六进制长度");
  EXPECT_EQ(decode_hex("zz").error(), "包含非法十六进制字符");
  EXPECT_EQ(decode_hex("\xc3\xa9").error(), "包含非法十六进制字符");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_TRUE(sha256_matches("abc", " BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\n"));
  EXPECT_FALSE(sha256_matches("abd", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

  const std::pair<const char*, const char*> names[] = {
      {"0.7.0-hot.2", "0.7.0-hot.2"}, {"a b/c", "abc"}, {"../", "invalid"}, {"   ", "invalid"},
      {".", "invalid"},               {"1.0.0+a", "1.0.0a"}, {" v1_2 ", "v1_2"}};
  for (auto [in, out] : names) EXPECT_EQ(sanitize_dir_name(in), out) << in;
  EXPECT_EQ(sanitize_dir_name(std::string(60, 'x')), std::string(48, 'x'));
}

TEST(PackageVerify, SignatureIsStrict) {
  update_test::Signer signer, other;
  const std::string msg = "web bundle bytes";
  const std::string good = signer.sign_hex(msg);
  const auto pk = signer.public_hex();
  EXPECT_TRUE(verify_ed25519_signature_with(pk, msg, good));
  EXPECT_TRUE(verify_ed25519_signature_with(" " + pk + "\n", msg, good));

  const std::string refused = "Ed25519 签名验证未通过，已拒绝未授权更新包";
  struct Row { const char* what; std::string key, message, sig, error; };
  const Row rows[] = {
      {"short signature", pk, msg, good.substr(0, 126), "签名长度必须为 64 字节"},
      {"odd signature", pk, msg, good.substr(0, 127), "无效的十六进制长度"},
      {"other message", pk, "web bundle bytez", good, refused},
      {"other key", other.public_hex(), msg, good, refused},
      {"S not below the order", pk, msg, with_s_plus_order(good), refused},
      // R and the key of small order: [S]B = R + [k]A holds for every message with S = 0.
      {"small-order key and R", identity_point, msg, identity_point + std::string(64, '0'), refused},
      {"small-order R", pk, msg, identity_point + std::string(64, '0'), refused},
      {"key of 31 bytes", pk.substr(0, 62), msg, good, "公钥长度必须为 32 字节"},
      {"key off the curve", "02" + std::string(62, '0'), msg, good, ""},
  };
  for (const auto& r : rows) {
    auto got = verify_ed25519_signature_with(r.key, r.message, r.sig);
    ASSERT_FALSE(got) << r.what;
    if (r.error.empty()) EXPECT_TRUE(got.error().starts_with("无效 Ed25519 公钥: ")) << r.what << ": " << got.error();
    else EXPECT_EQ(got.error(), r.error) << r.what;
  }
}

TEST(PackageVerify, KeyComesFromTheEnvironmentAndNoKeyRefusesEverything) {
  update_test::Signer signer;
  ::unsetenv("TOVUNA_UPDATE_PUBKEY");
  if (!update_public_key_hex().empty()) GTEST_SKIP() << "built with a release key";
  EXPECT_EQ(verify_ed25519_signature("m", signer.sign_hex("m")).error(), no_key_message);
  EXPECT_EQ(signed_document::open_signed_document(signer.envelope("{}")).error(), no_key_message);
  ::setenv("TOVUNA_UPDATE_PUBKEY", "  ", 1);
  EXPECT_EQ(verify_ed25519_signature("m", signer.sign_hex("m")).error(), no_key_message);
  signer.install();
  EXPECT_TRUE(verify_ed25519_signature("m", signer.sign_hex("m")));
}

TEST(SignedDocument, OpeningChecksEachStepInOrder) {
  update_test::Signer signer, other;
  signer.install();
  const std::string payload = R"({"webVersion":"0.6.3-hot.1"})";
  const std::string sig = signer.sign_hex(payload);
  auto envelope = [&](Json schema, std::string b64, std::string sig_hex) {
    Json doc = {{"schemaVersion", schema}, {"payloadBase64", b64}, {"signatureHex", sig_hex}, {"note", "ignored"}};
    return doc.dump();
  };
  const std::string b64 = base64::encode(payload);
  auto opened = signed_document::open_signed_document(signer.envelope(payload));
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, payload);
  EXPECT_EQ(signed_document::open_signed_json(envelope(1, " " + b64 + "\n", sig))->at("webVersion"), "0.6.3-hot.1");

  std::string flipped = payload;
  flipped[3] ^= 1;
  const std::string refused = "Ed25519 签名验证未通过，已拒绝未授权更新包";
  struct Row { const char* what; std::string text; std::string error; bool prefix_only; };
  const Row rows[] = {
      {"not JSON", "{", "解析签名信封失败: ", true},
      {"no signature", Json{{"schemaVersion", 1}, {"payloadBase64", b64}}.dump(), "解析签名信封失败: missing member \"signatureHex\"", false},
      {"schema as text", envelope("1", b64, sig), "解析签名信封失败: ", true},
      {"schema 2", envelope(2, "%%%", sig), "不支持的热更新协议版本: 2", false},
      {"bad base64", envelope(1, "e30", sig), "Base64 解码失败: ", true},
      {"stray bits", envelope(1, "e31=", sig), "Base64 解码失败: ", true},
      {"payload byte flipped", envelope(1, base64::encode(flipped), sig), refused, false},
      {"signed the base64 text", envelope(1, b64, signer.sign_hex(b64)), refused, false},
      {"other key", other.envelope(payload), refused, false},
      {"payload not JSON", signer.envelope("not json"), "解析签名载荷失败: ", true},
  };
  for (const auto& r : rows) {
    auto got = signed_document::open_signed_document(r.text);
    ASSERT_FALSE(got) << r.what;
    if (r.prefix_only) EXPECT_TRUE(got.error().starts_with(r.error)) << r.what << ": " << got.error();
    else EXPECT_EQ(got.error(), r.error) << r.what;
  }
}

class ExtractTest : public test_support::TempDirTest {
protected:
  fs::path dest() const { return dir() / "staging"; }
  Result<std::uint64_t> extract(const std::string& archive, std::uint64_t packed = plugin_max_packed,
                                std::uint64_t unpacked = plugin_max_unpacked) {
    return extract_tar_gz(archive, dest(), packed, unpacked);
  }
};

TEST_F(ExtractTest, WritesPlainFilesUnderCleanNamesAndLongNames) {
  using update_test::TarEntry;
  const std::string long_name = std::string(120, 'd') + "/index.js";
  auto got = extract(update_test::tar_gz({{"./", "", '5'},
                                          {"assets//img/./a.png", "png"},
                                          {"././index.html", "<p>v2</p>"},
                                          {"deep", "", '5', "pre"},
                                          {"", "", 'x'},
                                          {"renamed-by-pax-not.txt", "x"},
                                          {"././@LongLink", long_name, 'L'},
                                          {"short", "long body"}}));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 4u);
  EXPECT_EQ(test_support::read(dest() / "assets/img/a.png"), "png");
  EXPECT_EQ(test_support::read(dest() / "index.html"), "<p>v2</p>");
  EXPECT_TRUE(fs::is_directory(dest() / "pre/deep"));
  EXPECT_EQ(test_support::read(dest() / "renamed-by-pax-not.txt"), "x");
  EXPECT_EQ(test_support::read(dest() / long_name), "long body");
  EXPECT_FALSE(fs::exists(dest() / "short"));
}

TEST_F(ExtractTest, RefusalsTable) {
  using update_test::TarEntry;
  std::vector<TarEntry> many;
  for (int i = 0; i < 513; ++i) many.push_back({"f" + std::to_string(i), "x"});
  const std::string ok = update_test::tar_gz({{"a", "1"}});
  std::string truncated_tar = update_test::tar({{"a", std::string(2000, 'x')}}, false);
  truncated_tar.resize(1024);
  const std::string truncated_gz = ok.substr(0, ok.size() - 6);
  struct Row { const char* what; std::string archive; std::string error; std::uint64_t packed = plugin_max_packed; bool staging_untouched = false; };
  const Row rows[] = {
      {"over the packed cap", ok, "热更新压缩包超过 0.0 MiB 上限", ok.size() - 1, true},
      {"truncated gzip", truncated_gz, "解压 gzip 失败: ", plugin_max_packed, true},
      {"bomb over the unpacked cap", update_test::gzip(std::string(plugin_max_unpacked + 1, '\0')), "热更新解压后体积超过 8.0 MiB 安全上限", plugin_max_packed, true},
      {"truncated entry", update_test::gzip(truncated_tar), "tar 归档截断或长度越界"},
      {"513 files", update_test::tar_gz(many), "热更新文件数量超过安全上限"},
      {"parent name", update_test::tar_gz({{"../x", "1"}}), "安全拦截：路径穿越 ../x"},
      {"absolute name", update_test::tar_gz({{"/etc/x", "1"}}), "安全拦截：非法热更新路径 /etc/x"},
      {"back-slash name", update_test::tar_gz({{"a\\b", "1"}}), "安全拦截：非法热更新路径 a\\b"},
      {"symlink", update_test::tar_gz({{"a", "1"}, {"link", "", '2'}}), "安全拦截：热更新包包含非普通文件条目 (type=2)"},
      {"hard link", update_test::tar_gz({{"link", "", '1'}}), "安全拦截：热更新包包含非普通文件条目 (type=1)"},
      {"fifo", update_test::tar_gz({{"pipe", "", '6'}}), "安全拦截：热更新包包含非普通文件条目 (type=6)"},
      {"base-256 size", update_test::tar_gz({{"a", "", '0', "", "\x80\x00\x00\x01"}}), "无效的 tar 文件大小字段: "},
      {"folders only", update_test::tar_gz({{"a", "", '5'}, {"./", "", '0'}}), "热更新归档为空"},
  };
  for (const auto& r : rows) {
    fs::create_directories(dest());
    std::ofstream(dest() / "kept") << "old";
    auto got = extract(r.archive, r.packed);
    ASSERT_FALSE(got) << r.what;
    EXPECT_TRUE(got.error().starts_with(r.error)) << r.what << ": " << got.error();
    if (r.staging_untouched) EXPECT_TRUE(fs::exists(dest() / "kept")) << r.what;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1) << "nothing outside staging";
  // Exactly the packed cap passes; the 513th file fails after the first 512 were written.
  EXPECT_TRUE(extract(ok, ok.size()));
  ASSERT_FALSE(extract(update_test::tar_gz(many)));
  EXPECT_TRUE(fs::exists(dest() / "f511"));
  EXPECT_FALSE(fs::exists(dest() / "f512"));
}

TEST(PackageVerify, NativeVersionRange) {
  EXPECT_TRUE(is_native_version_compatible("0.6.0", std::nullopt));
  EXPECT_FALSE(is_native_version_compatible("0.6.4", std::nullopt));
  EXPECT_TRUE(is_native_version_compatible("v0.6.3-beta", std::string_view("0.6.3")));
  EXPECT_FALSE(is_native_version_compatible("0.6.0", std::string_view("0.6.2")));
  EXPECT_FALSE(is_native_version_compatible("0.6.0", std::string_view("")));
}
