// The release check's pure parts: the record and its reading rules, the release document, the
// package choice per install kind, download lists, digests, change-log links, release pages, and
// the notes summary.
#include "update/release_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "test_support.h"
#include "update/release_notes.h"

namespace {
namespace rc = pimbrel::release_check;
namespace rn = pimbrel::release_notes;

rc::Sources sources() {
  return {"rel.example", "mirror.example", "social.example", "https://api.example/repos/x/latest",
          "https://code.example/x"};
}

rc::ReleaseAsset asset(std::string name, std::string url = "") {
  rc::ReleaseAsset a;
  a.name = name;
  a.browser_download_url = url.empty() ? "https://dl.example/" + name : url;
  return a;
}

TEST(ReleaseCheck, TagsGiveVersionsAndNewness) {
  struct Row { const char* tag; const char* latest; bool newer; };
  const Row rows[] = {{"V0.7.0", "0.7.0", true},        {"0.6.3", "0.6.3", false}, {"0.6.3-hot.1", "0.6.3-hot.1", false},
                      {"v0.6.4-beta", "0.6.4-beta", true}, {" vv1.0.0 ", "1.0.0", true}, {"0.6.2", "0.6.2", false}};
  for (const auto& row : rows) {
    rc::Release r;
    r.tag_name = row.tag;
    auto info = rc::build_update_info(r, rc::kind_portable, sources());
    EXPECT_EQ(info.latest_version, row.latest) << row.tag;
    EXPECT_EQ(info.has_update, row.newer) << row.tag;
    EXPECT_EQ(info.current_version, "0.6.3");
  }
}

TEST(ReleaseCheck, PackageChoiceFollowsTheInstallKind) {
  const std::string ours = "tovuna-0.7.0" + rc::package_suffix();
  rc::Release r;
  r.tag_name = "v0.7.0";
  r.assets = {asset("tovuna-0.7.0-windows-x64.exe"), asset("tovuna-0.7.0-linux-riscv.tar.gz"), asset(ours),
              asset("TOVUNA-0.7.0" + rc::package_suffix())};
  r.assets[2].size = 1234;
  r.assets[2].digest = "sha256:" + std::string(64, 'A');
  r.assets[2].mirror_urls = {"https://mirror.example/a", "http://plain.example/a", "https://sp ace.example/a",
                             r.assets[2].browser_download_url, " https://mirror.example/b "};

  auto portable = rc::build_update_info(r, rc::kind_portable, sources());
  ASSERT_TRUE(portable.asset_name);
  EXPECT_EQ(*portable.asset_name, ours);
  EXPECT_EQ(portable.asset_size, 1234u);
  EXPECT_EQ(portable.asset_sha256, std::string(64, 'a'));
  const std::vector<std::string> want = {
      "https://dl.example/" + ours, "https://mirror.example/a", "https://mirror.example/b",
      "https://social.example/tovuna/releases/v0.7.0/" + ours, "https://rel.example/releases/v0.7.0/" + ours};
  EXPECT_EQ(portable.download_urls, want);
  EXPECT_EQ(portable.download_url, want.front());

  auto system = rc::build_update_info(r, rc::kind_system, sources());
  EXPECT_FALSE(system.asset_name);
  EXPECT_FALSE(system.download_url);
  EXPECT_TRUE(system.download_urls.empty());
  EXPECT_FALSE(system.asset_sha256);
  EXPECT_FALSE(system.asset_size);
  EXPECT_TRUE(system.has_update);

  rc::Release dots;
  dots.tag_name = "0.7.0";
  dots.assets = {asset("..")};
  EXPECT_FALSE(rc::build_update_info(dots, rc::kind_portable, sources()).asset_name);
}

TEST(ReleaseCheck, DigestForms) {
  const std::string hex(64, 'b');
  struct Row { std::optional<std::string> in; std::optional<std::string> out; };
  const Row rows[] = {{hex, hex},
                      {"  sha256:" + std::string(64, 'B') + " ", hex},
                      {"sha256: " + hex, hex},
                      {"SHA256:" + hex, std::nullopt},
                      {std::string(63, 'b'), std::nullopt},
                      {std::string(63, 'b') + "g", std::nullopt},
                      {std::nullopt, std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(rc::normalise_digest(row.in), row.out) << row.in.value_or("(none)");
}

TEST(ReleaseCheck, ChangelogAndReleasePageLinks) {
  struct Row { std::optional<std::string> changelog, html; const char* tag; const char* want_changelog; const char* want_release; };
  const Row rows[] = {
      {" https://c.example/log ", "https://x.example/releases/1", "v1.0.0", "https://c.example/log", "https://x.example/releases/1"},
      {"http://c.example/log", "https://x.example/releases/1", "v1.0.0", "https://x.example/releases/1", "https://x.example/releases/1"},
      {std::nullopt, "https://x.example/news", "v1.0.0", "https://code.example/x/releases/tag/v1.0.0", "https://x.example/news"},
      {std::nullopt, std::nullopt, "", "https://rel.example/", "https://rel.example/"},
  };
  for (const auto& row : rows) {
    rc::Release r;
    r.tag_name = row.tag;
    r.changelog_url = row.changelog;
    r.html_url = row.html;
    auto info = rc::build_update_info(r, rc::kind_portable, sources());
    EXPECT_EQ(info.changelog_url, row.want_changelog);
    EXPECT_EQ(info.release_url, row.want_release);
  }
}

TEST(ReleaseCheck, RecordWritesAllMembersAndReadsBack) {
  rc::Release r;
  r.tag_name = "v0.7.0";
  r.highlights = {"**Faster** start"};
  r.assets = {asset("tovuna-0.7.0" + rc::package_suffix())};
  auto info = rc::build_update_info(r, rc::kind_portable, sources());
  auto j = rc::to_json(info);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> order = {"currentVersion", "latestVersion", "hasUpdate", "releaseUrl", "changelogUrl",
                                          "assetName", "downloadUrl", "downloadUrls", "assetSha256", "assetSize",
                                          "installKind", "notesSummary", "releaseNotes"};
  EXPECT_EQ(keys, order);
  EXPECT_TRUE(j["assetSha256"].is_null());
  auto back = rc::update_info_from_json(pimbrel::Json::parse(j.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, info);

  auto minimal = pimbrel::Json::parse(
      R"({"currentVersion":"0.6.3","latestVersion":"0.7.0","hasUpdate":true,"releaseUrl":"https://x","installKind":"linux-portable","notesSummary":""})");
  auto read = rc::update_info_from_json(minimal);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->changelog_url, "");
  EXPECT_TRUE(read->download_urls.empty());
  for (const char* missing : {"installKind", "hasUpdate", "notesSummary"}) {
    auto without = minimal;
    without.erase(missing);
    EXPECT_FALSE(rc::update_info_from_json(without)) << missing;
  }
  auto wrong = minimal;
  wrong["assetSize"] = -1;
  EXPECT_FALSE(rc::update_info_from_json(wrong));
}

TEST(ReleaseCheck, ReleaseDocumentReadsStrictly) {
  EXPECT_TRUE(rc::read_release(R"({"tag_name":"v1","html_url":null,"assets":[]})"));
  for (const char* bad : {"<html></html>", R"({"html_url":"x"})", R"({"tag_name":1})",
                          R"({"tag_name":"v1","assets":[{"name":"a"}]})", R"({"tag_name":"v1","highlights":[1]})",
                          R"({"tag_name":"v1","assets":[{"name":"a","browser_download_url":"u","size":-5}]})"})
    EXPECT_FALSE(rc::read_release(bad)) << bad;
}

TEST(ReleaseCheck, ReleasePagesOpenOnlyAllowedPrefixes) {
  const std::string fallback = "https://code.example/x/releases/latest";
  struct Row { std::string url; std::string want; };
  const Row rows[] = {
      {"", fallback},
      {"   ", fallback},
      {"https://github.com/tovuna/tovuna-pet/releases/tag/v0.7.0", "https://github.com/tovuna/tovuna-pet/releases/tag/v0.7.0"},
      {"  https://tovuna.net/download  ", "https://tovuna.net/download"},
      {"https://tovuna.net/a\tb", fallback},
      {"https://tovuna.net/a\nb", fallback},
      {"https://evil.example/", fallback},
      {"https://tovuna.net.evil.example/", fallback},
      {"http://tovuna.net/", fallback},
  };
  for (const auto& row : rows) EXPECT_EQ(rc::release_page_for(row.url, sources()), row.want) << row.url;
}

TEST(ReleaseCheck, SignedMetadataReadsStrictly) {
  const std::string sha(64, 'c');
  auto ok = rc::read_release_metadata(R"({"schemaVersion":1,"version":"0.7.0","issuedAt":10,"expiresAt":20,"assets":[{"name":"a","sha256":")" +
                                      sha + R"(","size":5}]})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->assets.at(0).sha256, sha);
  for (const char* bad : {R"({"schemaVersion":2,"version":"0.7.0","issuedAt":1,"expiresAt":2,"assets":[]})",
                          R"({"schemaVersion":1,"version":"0.7.0","issuedAt":"1","expiresAt":2,"assets":[]})",
                          R"({"schemaVersion":1,"version":"0.7.0","issuedAt":1,"expiresAt":2,"assets":[{"name":"a","sha256":"zz","size":1}]})"})
    EXPECT_FALSE(rc::read_release_metadata(bad)) << bad;
}

class InstallKind : public test_support::TempDirTest {};
TEST_F(InstallKind, PortableNeedsTheMarkerAndAWritableParent) {
  auto folder = dir() / "tovuna";
  std::filesystem::create_directories(folder / "bin");
  std::ofstream(folder / "bin" / "pimbrel") << "x";
  EXPECT_EQ(rc::install_kind_of(folder / "bin" / "pimbrel"), rc::kind_system);
  std::ofstream(folder / rc::portable_marker) << "";
  EXPECT_EQ(rc::install_kind_of(folder / "bin" / "pimbrel"), rc::kind_portable);
  if (::geteuid() != 0) {
    ::chmod(dir().c_str(), 0555);
    EXPECT_EQ(rc::install_kind_of(folder / "bin" / "pimbrel"), rc::kind_system);
    ::chmod(dir().c_str(), 0755);
  }
  EXPECT_EQ(rc::install_kind_of(""), rc::kind_system);
}

TEST(ReleaseNotes, SummaryTable) {
  struct Row { const char* name; std::vector<std::string> highlights; std::string body; std::vector<std::string> notes; };
  const std::string hundred(100, 'x');
  const std::vector<Row> rows = {
      {"highlight_without_stars", {"**Faster start**", ""}, "- ignored", {"Faster start"}},
      {"six_highlights_give_four", {"a", "b", "c", "d", "e", "f"}, "", {"a", "b", "c", "d"}},
      {"nested_items", {}, "  - one\n  - two", {"one", "two"}},
      {"top_level_wins", {}, "  - nested\n- top", {"top"}},
      {"fences_headings_quotes_tables_breaks", {},
       "```\n- code\n```\n~~~\nx\n~~~\n# Title\n> quote\n| a |\n***\n- real", {"real"}},
      {"links_and_images", {}, "- see [the docs](https://x) and ![logo](y.png)", {"see the docs and logo"}},
      {"headline_with_semicolons", {}, "Pimbrel v0.7.0 — 更快的启动；新的猫；修复托盘。", {"更快的启动", "新的猫", "修复托盘"}},
      {"enumeration_with_brackets", {}, "A、B（C、D）、E，以及F", {"A", "B（C、D）", "E", "F"}},
      {"single_line_no_separator", {}, "Just one line", {"Just one line"}},
      {"long_line_cut", {}, hundred, {std::string(71, 'x') + "…"}},
      {"nothing", {}, "", {}},
      {"crlf_items", {}, "- a\r\r\n- b\r\n", {"a", "b"}},
  };
  for (const auto& row : rows) {
    auto s = rn::summarize_release_notes(row.highlights, row.body);
    EXPECT_EQ(s.notes, row.notes) << row.name;
  }
  auto three = rn::summarize_release_notes({}, "Pimbrel v0.7.0 — 更快的启动；新的猫；修复托盘。");
  EXPECT_EQ(three.summary, "更快的启动 · 新的猫 · 修复托盘");
  auto wide = rn::summarize_release_notes({std::string(70, 'a'), std::string(70, 'b'), std::string(70, 'c')}, "");
  // 179 characters and the ellipsis.
  EXPECT_EQ(wide.summary, std::string(70, 'a') + " · " + std::string(70, 'b') + " · " + std::string(33, 'c') + "…");
  EXPECT_EQ(rn::release_headline("pimbrel 0.7.0: Hello"), "Hello");
  EXPECT_EQ(rn::release_headline("Pimbrel beta: Hello"), "Pimbrel beta: Hello");
}
}  // namespace
