#include "pet/progress_migration.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "core/files.h"

namespace pimbrel::progress {
namespace {
constexpr int busy_timeout_ms = 200;

void add_unique(std::vector<fs::path>& roots, const fs::path& p) {
  std::error_code ec;
  if (p.empty() || !fs::is_directory(p, ec)) return;
  fs::path canonical = fs::canonical(p, ec);
  if (ec) return;
  if (std::find(roots.begin(), roots.end(), canonical) == roots.end()) roots.push_back(canonical);
}

bool is_storage_file(const fs::directory_entry& e) {
  std::error_code ec;
  if (!e.is_regular_file(ec) || e.is_symlink(ec)) return false;
  auto size = e.file_size(ec);
  return !ec && size >= 1 && size <= max_storage_file_bytes;
}

std::int64_t modified_ms(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return std::max<std::int64_t>(0, ms);
}

// The file name as a SQLite URI path: everything but unreserved characters and "/" escaped.
std::string uri_for(const fs::path& file) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file:";
  for (unsigned char c : file.string()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + "?mode=ro";
}

fs::path with_suffix(const fs::path& p, std::string_view suffix) {
  fs::path out = p;
  out += std::string(suffix);
  return out;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// A private folder that goes away with the object.
class TempFolder {
public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pimbrel-import-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
private:
  fs::path path_;
};

std::optional<std::string> query(const fs::path& file, std::string_view key) {
  sqlite3* db = nullptr;
  std::optional<std::string> out;
  if (sqlite3_open_v2(uri_for(file).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, busy_timeout_ms);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?1", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      const void* blob = sqlite3_column_blob(stmt, 0);
      int size = sqlite3_column_bytes(stmt, 0);
      if (size > 0 && static_cast<std::size_t>(size) <= max_value_bytes_utf16)
        out = std::string(static_cast<const char*>(blob), static_cast<std::size_t>(size));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close_v2(db);
  return out;
}

// Well-formed UTF-16LE (surrogates paired) as UTF-8; none otherwise.
std::optional<std::string> utf16le_to_utf8(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 3 >= bytes.size()) return std::nullopt;
      std::uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::optional<Json> parse_object_text(std::string_view text) {
  auto v = json::parse_object(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}
}  // namespace

std::vector<fs::path> webview_storage_roots(const StorageRoots& in) {
  std::vector<fs::path> roots;
  if (!in.data_dir_in_effect.empty()) add_unique(roots, in.data_dir_in_effect);
  if (!in.profile.empty()) add_unique(roots, in.profile / "webview");
  if (in.data_base) {
    add_unique(roots, *in.data_base / "net.tovuna.pet" / "EBWebView-Admin");
    add_unique(roots, *in.data_base / "Pimbrel" / "EBWebView-Win7");
  }
  return roots;
}

std::vector<fs::path> storage_files(const std::vector<fs::path>& roots) {
  std::vector<std::pair<std::int64_t, fs::path>> found;
  auto consider = [&](const fs::directory_entry& e) {
    if (is_storage_file(e)) found.emplace_back(modified_ms(e.path()), e.path());
  };
  for (const fs::path& root : roots) {
    std::error_code ec;
    fs::directory_entry single(root / "localstorage" / "pimbrel_app_0.localstorage", ec);
    if (!ec) consider(single);
    fs::recursive_directory_iterator it(root / "storage", fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() >= 3) it.disable_recursion_pending();
      const fs::path& p = it->path();
      if (it.depth() == 3 && p.filename() == "localstorage.sqlite3" && p.parent_path().filename() == "LocalStorage")
        consider(*it);
    }
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<fs::path> out;
  for (auto& [ms, p] : found) out.push_back(std::move(p));
  return out;
}

std::optional<std::string> read_storage_value(const fs::path& file, std::string_view key) {
  // With a writer's journal or log beside it the database is read where it is: SQLite then
  // reads the committed state through them, and a writer holding the lock costs at most the
  // busy wait. Without one the file holds everything; it is read from a private copy, because
  // even a read-only open of a write-ahead-log database leaves new files in its folder.
  if (present(with_suffix(file, "-wal")) || present(with_suffix(file, "-journal"))) return query(file, key);
  auto bytes = files::read_capped(file, static_cast<std::size_t>(max_storage_file_bytes));
  if (!bytes || !*bytes) return std::nullopt;
  TempFolder temp;
  if (temp.path().empty()) return std::nullopt;
  fs::path copy = temp.path() / "copy.sqlite3";
  {
    std::ofstream out(copy, std::ios::binary);
    out.write((*bytes)->data(), static_cast<std::streamsize>((*bytes)->size()));
    if (!out) return std::nullopt;
  }
  return query(copy, key);
}

std::optional<Json> parse_storage_value(std::string_view bytes) {
  if (bytes.size() <= max_value_bytes_utf16)
    if (auto text = utf16le_to_utf8(bytes))
      if (auto v = parse_object_text(*text)) return v;
  if (bytes.size() <= max_value_bytes_utf8) return parse_object_text(bytes);
  return std::nullopt;
}

std::optional<Json> migrate_progress_from_webview_storage(const std::vector<fs::path>& roots, std::string_view key,
                                                          FieldTest test, Merge merge) {
  std::optional<Json> best;
  for (const fs::path& file : storage_files(roots)) {
    auto bytes = read_storage_value(file, key);
    if (!bytes) continue;
    auto value = parse_storage_value(*bytes);
    if (!value || !test(*value)) continue;
    best = merge(best ? &*best : nullptr, &*value);
  }
  return best;
}
}  // namespace pimbrel::progress
