#include "cats/cats.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "cats/cat_validation.h"
#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"
#include "process/profile.h"

namespace pimbrel::cats {
namespace {
// One writer at a time inside this process; FileLock extends it to the agent's --mcp process.
// Process-wide because cats.json is reached through free functions (the commands, the agent tools,
// the tray, the overlay, the settings rules) rather than a store object; the lock is the file's.
std::mutex store_mutex;

struct Loaded {
  std::vector<CatSkinConfig> cats;
  bool damaged = false;  // the file exists but could not be read: keep it aside before saving
};

Result<std::vector<CatSkinConfig>> parse_cats_file(std::string_view bytes) {
  TextReader reader(json::skip_bom(bytes));
  if (auto e = reader.expect('[', "invalid type: expected a sequence"); !e) return fail(e.error());
  std::vector<CatSkinConfig> cats;
  for (bool first = true;; first = false) {
    auto more = reader.next_element(first);
    if (!more) return fail(more.error());
    if (!*more) break;
    auto cat = read_cat_skin(reader);
    if (!cat) return fail(cat.error());
    cat->id = cat_id_slug(cat->id);
    cat->builtin = false;
    cats.push_back(std::move(*cat));
  }
  if (auto e = reader.finish(); !e) return fail(e.error());
  return cats;
}

Loaded load(const std::filesystem::path& path) {
  auto bytes = files::read_capped(path, max_cats_file_bytes);
  if (!bytes) return {{}, true};
  if (!*bytes) return {};
  auto cats = parse_cats_file(**bytes);
  if (!cats) return {{}, true};
  return {std::move(*cats), false};
}

Result<void> save_locked(const std::filesystem::path& path, const std::vector<CatSkinConfig>& cats, bool damaged,
                         std::optional<std::optional<files::Stamp>> over = std::nullopt) {
  if (damaged) files::keep_aside(path, "cats");
  auto saved = files::atomic_write(path, write_cat_list_pretty(cats), {.over = damaged ? std::nullopt : over});
  if (!saved) return fail(saved.error());
  return {};
}

// The span of one load-modify-save.
struct StoreLock {
  std::lock_guard<std::mutex> in_process{store_mutex};
  files::FileLock across_processes;
  explicit StoreLock(const std::filesystem::path& path) : across_processes(path) {}
};

// One load-modify-save under the store's locks. `change` says whether there is anything to save.
// An editor takes no lock: its save landing before the rename is read again and changed over.
Result<void> change_cats(const std::function<Result<bool>(std::vector<CatSkinConfig>&)>& change) {
  auto path = cats_json_path();
  StoreLock lock(path);
  return files::write_over_changes(path, [&](std::optional<std::optional<files::Stamp>> read) -> Result<void> {
    Loaded loaded = load(path);
    auto wanted = change(loaded.cats);
    if (!wanted || !*wanted) return wanted ? Result<void>{} : fail(wanted.error());
    return save_locked(path, loaded.cats, loaded.damaged, read);
  });
}
}  // namespace

std::string cat_id_slug(std::string_view id) { return text::cat_id_slug(id); }

std::filesystem::path cats_json_path() { return profile::profile_dir() / "cats.json"; }

std::vector<CatSkinConfig> load_custom_cats() { return load(cats_json_path()).cats; }

Result<void> save_custom_cats(const std::vector<CatSkinConfig>& cats) {
  auto path = cats_json_path();
  StoreLock lock(path);
  return save_locked(path, cats, load(path).damaged);
}

std::vector<CatSkinConfig> list_all_cats() {
  std::vector<CatSkinConfig> list = builtin_cats();
  for (auto& custom : load_custom_cats()) {
    auto same = std::find_if(list.begin(), list.end(), [&](const CatSkinConfig& c) { return c.id == custom.id; });
    if (same != list.end()) *same = std::move(custom);
    else list.push_back(std::move(custom));
  }
  return list;
}

bool cat_id_exists(std::string_view id) {
  std::string slug = cat_id_slug(id);
  for (const auto& c : list_all_cats())
    if (c.id == slug) return true;
  return false;
}

bool is_builtin_cat_id(std::string_view id) {
  std::string slug = cat_id_slug(id);
  for (auto builtin : builtin_cat_ids)
    if (builtin == slug) return true;
  return false;
}

bool is_3d_only_cat(std::string_view id) { return id == "pelunar" || id == "rarov"; }

bool cat_id_differs(std::string_view slug, std::string_view id) { return slug != id; }

Result<CatSkinConfig> upsert_custom_cat(CatSkinConfig cat) {
  if (auto normalized = normalize_custom_cat(cat); !normalized) return fail(normalized.error());
  auto saved = change_cats([&](std::vector<CatSkinConfig>& cats) -> Result<bool> {
    auto same = std::find_if(cats.begin(), cats.end(), [&](const CatSkinConfig& c) { return c.id == cat.id; });
    if (same != cats.end()) {
      *same = cat;
    } else {
      if (cats.size() >= max_custom_cats)
        return fail(fmt::format("Too many custom cats (at most {}). Delete one first.", max_custom_cats));
      cats.push_back(cat);
    }
    return true;
  });
  if (!saved) return fail(saved.error());
  return cat;
}

Result<bool> delete_custom_cat(std::string_view id) {
  std::string slug = cat_id_slug(id);
  bool removed = false;
  auto saved = change_cats([&](std::vector<CatSkinConfig>& cats) -> Result<bool> {
    auto before = cats.size();
    std::erase_if(cats, [&](const CatSkinConfig& c) { return !cat_id_differs(slug, c.id); });
    removed = cats.size() != before;
    return removed;
  });
  if (!saved) return fail(saved.error());
  return removed;
}
}  // namespace pimbrel::cats
