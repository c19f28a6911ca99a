#include "update/sealed_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/path_guard.h"
#include "update/package_verify.h"

namespace pimbrel::hot_update {
namespace {
constexpr std::size_t max_marker_bytes = 1u << 20;

bool fsync_path(const fs::path& p, bool folder) {
  int fd = ::open(p.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

std::string sys_error(int err) { return std::strerror(err); }

std::atomic<unsigned> trash_counter{0};
}  // namespace

bool version_names_folder(std::string_view version) { return package_verify::sanitize_dir_name(version) == version; }

bool fsync_folder(const fs::path& folder) { return fsync_path(folder, true); }

Result<void> seal_folder(const fs::path& folder) {
  Json list = Json::array();
  std::vector<fs::path> folders{folder};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    const auto relative = it->path().lexically_relative(folder).generic_string();
    if (fs::is_directory(status)) {
      folders.push_back(it->path());
    } else if (fs::is_regular_file(status)) {
      auto bytes = files::read_capped(it->path(), package_verify::web_bundle_max_unpacked);
      if (!bytes || !*bytes) return fail(fmt::format("写入热更新文件失败: {}", relative));
      if (!fsync_path(it->path(), false)) return fail(fmt::format("写入热更新文件失败: {}: {}", relative, sys_error(errno)));
      list.push_back({{"path", relative}, {"size", (*bytes)->size()}, {"sha256", package_verify::sha256_hex(**bytes)}});
    } else {
      return fail(fmt::format("安全拦截：热更新包包含非普通文件条目 ({})", relative));
    }
  }
  if (ec) return fail(fmt::format("读取热更新目录失败: {}", ec.message()));
  for (const auto& f : folders) fsync_path(f, true);
  auto written = files::atomic_write(folder / completion_marker, json::compact(Json{{"files", list}}));
  if (!written) return fail(fmt::format("写入热更新文件失败: {}", written.error()));
  return {};
}

Result<void> check_sealed(const fs::path& folder, std::string_view index_file, bool check_digests) {
  auto marker = files::read_capped(folder / completion_marker, max_marker_bytes);
  if (!marker || !*marker) return fail("no completion marker");
  auto doc = json::parse_object(**marker);
  if (!doc || !doc->contains("files") || !(*doc)["files"].is_array()) return fail("unreadable completion marker");
  bool has_index = false;
  std::size_t listed = 0;
  for (const auto& f : (*doc)["files"]) {
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("size") ||
        !f["size"].is_number_unsigned() || !f.contains("sha256") || !f["sha256"].is_string())
      return fail("unreadable completion marker");
    const std::string path = f["path"].get<std::string>();
    auto clean = path_guard::check_safe_relative_path(path);
    if (!clean || *clean != path || clean->empty()) return fail(fmt::format("marker names {}", path));
    std::error_code ec;
    const fs::path file = folder / *clean;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return fail(fmt::format("missing {}", path));
    if (fs::file_size(file, ec) != f["size"].get<std::uint64_t>() || ec) return fail(fmt::format("size of {}", path));
    if (check_digests) {
      auto bytes = files::read_capped(file, package_verify::web_bundle_max_unpacked);
      if (!bytes || !*bytes || !package_verify::sha256_matches(**bytes, f["sha256"].get<std::string>()))
        return fail(fmt::format("digest of {}", path));
    }
    has_index = has_index || path == index_file;
    ++listed;
  }
  if (!has_index) return fail(fmt::format("no {}", index_file));
  if (check_digests) {
    // Nothing may have been added beside the listed files, least of all a link.
    std::size_t found = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto status = it->symlink_status(ec);
      if (fs::is_symlink(status) || (!fs::is_directory(status) && !fs::is_regular_file(status)))
        return fail(fmt::format("not a plain file: {}", it->path().lexically_relative(folder).generic_string()));
      if (fs::is_regular_file(status) && it->path().filename() != completion_marker) ++found;
    }
    if (ec) return fail(ec.message());
    if (found != listed) return fail("files beside the marker's list");
  }
  return {};
}

void discard_folder(const fs::path& root, const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return;
  const fs::path trash = root / "trash";
  fs::create_directories(trash, ec);
  const fs::path target =
      trash / fmt::format("{}.{}.{}", folder.filename().string(), ::getpid(), trash_counter.fetch_add(1));
  if (::rename(folder.c_str(), target.c_str()) == 0) {
    fs::remove_all(target, ec);
  } else {
    fs::remove_all(folder, ec);
  }
}
}  // namespace pimbrel::hot_update
