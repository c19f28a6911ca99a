// The cat list: the eight built-in cats, the user's custom cats in "cats.json" (profile folder),
// and their merge into the one list that pages, tray, settings and agent tools share. Nothing is
// cached: every call re-reads the file, so the file is the only state.
//
// Writers (upsert, delete, save) hold one lock across threads and processes for each
// load-modify-save: a process-wide mutex plus an advisory flock on "cats.json.lock", because the
// agent's standard-input process writes the same file. Saves are atomic and durable. A file that
// cannot be read counts as no custom cats; before the first save over it, it is kept aside as
// "cats.json.corrupt-<unix seconds>". Any thread; every call may block on the disk and the lock.
#pragma once
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cats/cat_skin.h"
#include "core/result.h"

namespace pimbrel::cats {
inline constexpr std::array<std::string_view, 8> builtin_cat_ids = {
    "black", "ragdoll", "orange-tabby", "calico", "tuxedo", "siamese", "pelunar", "rarov"};
// Larger files are unreadable (kept aside before the next save).
inline constexpr std::size_t max_cats_file_bytes = 8u << 20;
// An upsert that would add a custom cat beyond this many is refused.
inline constexpr std::size_t max_custom_cats = 256;

std::string cat_id_slug(std::string_view id);
std::vector<CatSkinConfig> builtin_cats();
// The built-in cats' table as built into the program (a JSON array of records) and its reading
// by the strict record reader; builtin_cats() reads it once.
std::string_view builtin_cats_table();
Result<std::vector<CatSkinConfig>> read_builtin_cats(std::string_view table);
std::filesystem::path cats_json_path();

std::vector<CatSkinConfig> load_custom_cats();  // never fails: unreadable is empty
Result<void> save_custom_cats(const std::vector<CatSkinConfig>& cats);
std::vector<CatSkinConfig> list_all_cats();     // presets, with custom cats merged in
bool cat_id_exists(std::string_view id);
bool is_builtin_cat_id(std::string_view id);
// Exactly "pelunar" or "rarov", byte for byte (no slugging).
bool is_3d_only_cat(std::string_view id);
bool cat_id_differs(std::string_view slug, std::string_view id);

// Validates (cat_validation) and stores the cat, replacing the custom cat with the same id in
// place or appending it. Returns the stored record.
Result<CatSkinConfig> upsert_custom_cat(CatSkinConfig cat);
// Removes every custom cat with the id's slug: true when one was removed and the file saved.
Result<bool> delete_custom_cat(std::string_view id);
}  // namespace pimbrel::cats
