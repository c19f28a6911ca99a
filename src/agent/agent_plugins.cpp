#include "agent/agent_plugins.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <system_error>

#include "core/files.h"
#include "core/identity.h"
#include "core/json.h"
#include "core/utf8.h"

#ifndef PIMBREL_PLUGIN_TEMPLATES_DIR
#error "PIMBREL_PLUGIN_TEMPLATES_DIR must name src/agent/plugins"
#endif

// The two module templates are JavaScript files of the tree, pulled in whole.
__asm__(".section .rodata\n"
        "pimbrel_dsh_template:\n"
        ".incbin \"" PIMBREL_PLUGIN_TEMPLATES_DIR "/dsh_pimbrel.js\"\n"
        "pimbrel_dsh_template_end:\n"
        "pimbrel_opencode_template:\n"
        ".incbin \"" PIMBREL_PLUGIN_TEMPLATES_DIR "/opencode_pimbrel.js\"\n"
        "pimbrel_opencode_template_end:\n"
        ".byte 0\n"
        ".previous\n");
extern "C" const char pimbrel_dsh_template[], pimbrel_dsh_template_end[];
extern "C" const char pimbrel_opencode_template[], pimbrel_opencode_template_end[];

namespace pimbrel::agent {
namespace {
// 2023-09-12 06:06:56 UTC: every entry, every build.
constexpr time_t entry_time = 1694498816;
// A generated file is a few kilobytes; anything far larger on disk is simply different.
constexpr std::size_t max_existing_bytes = 4 << 20;

std::string fill(std::string_view tpl, std::uint16_t port) {
  // Only the fixed version and the integer port go into a template, never a path or user text.
  std::string out(tpl);
  auto put = [&out](std::string_view key, std::string_view value) {
    for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  };
  put("__PIMBREL_VERSION__", identity::version);
  put("__PIMBREL_PORT__", std::to_string(port));
  return out;
}

// Read, compare, then the atomic replace: an agent never loads half a module.
bool write_if_changed(const fs::path& path, std::string_view bytes) {
  auto existing = files::read_capped(path, max_existing_bytes);
  if (existing && *existing && **existing == bytes) return true;
  return files::atomic_write(path, bytes, {.create_parent = false}).has_value();
}

bool make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return !ec && fs::is_directory(folder, ec);
}

la_ssize_t append_to(struct archive*, void* out, const void* data, size_t size) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}
}  // namespace

PluginPaths plugin_paths(const fs::path& profile) {
  auto text = [](const fs::path& p) { return utf8::lossy_utf8(p.native()); };
  const fs::path dsh = profile / "dsh-plugin";
  return {text(dsh), text(dsh / "dsh-pimbrel.tgz"), text(profile / "opencode-plugin" / "pimbrel.js")};
}

std::string dsh_package_json() {
  OrderedJson manifest{
      {"description", "Pimbrel real-time desktop pet companion bridge for DeepSeek Harness (dsh)"},
      {"dsh", {{"bundle", {{"patch", "./cordis.patch.yml"}}}}},
      {"exports", {{".", "./index.js"}, {"./package.json", "./package.json"}}},
      {"files", OrderedJson::array({"index.js", "cordis.patch.yml"})},
      {"main", "index.js"},
      {"name", "dsh-pimbrel"},
      {"type", "module"},
      {"version", identity::version},
  };
  return json::pretty(manifest);
}

std::string dsh_cordis_patch() {
  return "# Pimbrel native DeepSeek Harness companion bridge\n- insert:\n    - id: dsh-pimbrel\n"
         "      name: 'dsh-pimbrel'\n";
}

std::string dsh_plugin_module(std::uint16_t port) {
  return fill({pimbrel_dsh_template, pimbrel_dsh_template_end}, port);
}

std::string opencode_plugin_module(std::uint16_t port) {
  return fill({pimbrel_opencode_template, pimbrel_opencode_template_end}, port);
}

std::string packed_tgz(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
  if (!a || !e) return {};
  // "!timestamp": the gzip header's time stays 0, so two builds give the same bytes.
  if (archive_write_set_format_ustar(a.get()) != ARCHIVE_OK || archive_write_add_filter_gzip(a.get()) != ARCHIVE_OK ||
      archive_write_set_filter_option(a.get(), "gzip", "timestamp", nullptr) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a.get(), 1) != ARCHIVE_OK ||
      archive_write_open(a.get(), &out, nullptr, append_to, nullptr) != ARCHIVE_OK)
    return {};
  for (const auto& [name, data] : entries) {
    archive_entry_clear(e.get());
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_uid(e.get(), 0);
    archive_entry_set_gid(e.get(), 0);
    archive_entry_set_mtime(e.get(), entry_time, 0);
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(data.size()));
    if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), data.data(), data.size()) != static_cast<la_ssize_t>(data.size()))
      return {};
  }
  if (archive_write_close(a.get()) != ARCHIVE_OK) return {};
  return out;
}

void write_dsh_plugin_package(const fs::path& profile, std::uint16_t port) {
  const fs::path folder = profile / "dsh-plugin";
  if (!make_folder(folder)) return;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"package.json", dsh_package_json()}, {"cordis.patch.yml", dsh_cordis_patch()}, {"index.js", dsh_plugin_module(port)}};
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, bytes] : files) {
    if (!write_if_changed(folder / name, bytes)) return;
    entries.emplace_back("package/" + name, bytes);
  }
  std::string tgz = packed_tgz(entries);
  if (!tgz.empty()) write_if_changed(folder / "dsh-pimbrel.tgz", tgz);
}

void write_opencode_plugin(const fs::path& profile, std::uint16_t port) {
  const fs::path folder = profile / "opencode-plugin";
  if (!make_folder(folder)) return;
  write_if_changed(folder / "pimbrel.js", opencode_plugin_module(port));
}
}  // namespace pimbrel::agent
