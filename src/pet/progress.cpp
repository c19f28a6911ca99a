#include "pet/progress.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/files.h"
#include "core/log.h"
#include "core/messages.h"
#include "core/text.h"

namespace pimbrel::progress {
namespace {
constexpr std::string_view log_name = "progress";

const Json* object_or_null(const Json* v) { return v && v->is_object() ? v : nullptr; }

const Json* field(const Json* object, std::string_view key) {
  if (!object) return nullptr;
  return json::member(*object, key);
}

// true or false for a boolean field; none when it is absent or holds something else.
std::optional<bool> flag(const Json* object, std::string_view key) {
  const Json* v = field(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}
bool says_true(const Json* object, std::string_view key) { return flag(object, key) == true; }

double seconds(const Json* v) {
  if (!v || !v->is_number()) return 0;
  double d = v->get<double>();
  return std::isfinite(d) && d > 0 ? d : 0;
}

double knitting_seconds(const Json* object) {
  if (!object) return 0;
  double s = std::max(seconds(field(object, "totalSeconds")), seconds(field(object, "progressSeconds")));
  return std::clamp(s, 0.0, knitting_max_seconds);
}

Json seconds_json(double s) {
  if (s == std::floor(s) && s <= 9.0e15) return Json(static_cast<std::uint64_t>(s));
  return Json(s);
}

std::uint64_t larger_count(const Json* s, const Json* n, std::string_view key) {
  return std::max(progress_count(field(s, key)), progress_count(field(n, key)));
}

// F1 / K3: the stored copy with the snapshot's keys over it (or only added, keeping what is stored).
Json base_merge(const Json* s, const Json* n, bool keep_stored) {
  Json base = s ? *s : Json::object();
  if (n)
    for (const auto& [key, value] : n->items())
      if (!keep_stored || !base.contains(key)) base[key] = value;
  return base;
}

std::string normalise_rule_mode(const Json* primary, const Json* secondary) {
  const Json* mode = field(primary, "ruleMode");
  if (!mode || !mode->is_string()) mode = field(secondary, "ruleMode");
  if (!mode || !mode->is_string()) return "casual";
  std::string_view m = text::trim(mode->get_ref<const std::string&>());
  return m == "focus" || m == "anti_slack" || m == "anti-slack" ? "focus" : "casual";
}

fs::path sibling(const fs::path& path, std::string_view suffix) {
  fs::path p = path;
  p += std::string(suffix);
  return p;
}

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}
}  // namespace

std::uint64_t progress_count(const Json* v) {
  if (!v) return 0;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    return i > 0 ? static_cast<std::uint64_t>(i) : 0;
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (!std::isfinite(d) || d <= 0) return 0;
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::floor(d));
  }
  return 0;
}

bool has_fishing_fields(const Json& v) {
  if (!v.is_object()) return false;
  for (std::string_view key : {"dexCounts", "crownUnlocked", "caughtCount", "goldRodUnlocked", "treatBag", "typingTotalKeys"})
    if (v.contains(key)) return true;
  return false;
}

bool has_knitting_fields(const Json& v) {
  if (!v.is_object()) return false;
  for (std::string_view key : {"totalSeconds", "progressSeconds", "santaHatUnlocked", "sessionsCount"})
    if (v.contains(key)) return true;
  return false;
}

bool has_fishing_progress(const Json& o) {
  for (std::string_view key : {"caughtCount", "perfectCount", "typingTotalKeys", "typingProgress"})
    if (progress_count(json::member(o, key)) != 0) return true;
  if (says_true(&o, "crownUnlocked") || says_true(&o, "goldRodUnlocked")) return true;
  if (const Json* dex = json::member(o, "dexCounts"); dex && dex->is_object())
    for (const auto& [kind, count] : dex->items())
      if (progress_count(&count) != 0) return true;
  return false;
}

Json sanitize_fishing_progress(const Json* stored, const Json* snapshot) {
  const Json* s = object_or_null(stored);
  const Json* n = object_or_null(snapshot);
  const bool keep_stored = s && has_fishing_progress(*s) && (!n || !has_fishing_progress(*n));
  Json base = base_merge(s, n, keep_stored);

  Json dex = {{"drumstick", 0u}, {"salmon", 0u}, {"lobster", 0u}, {"crown", 0u}};
  for (const Json* side : {s, n}) {
    const Json* counts = field(side, "dexCounts");
    if (!counts || !counts->is_object()) continue;
    for (const auto& [kind, count] : counts->items()) {
      std::uint64_t current = dex.contains(kind) ? progress_count(&dex[kind]) : 0;
      dex[kind] = std::max(current, progress_count(&count));
    }
  }
  const bool crown = says_true(s, "crownUnlocked") || says_true(n, "crownUnlocked") || progress_count(&dex["crown"]) > 0;
  const bool gold = says_true(s, "goldRodUnlocked") || says_true(n, "goldRodUnlocked") || crown;

  bool wear = false;
  if (crown) {
    auto stored_wear = flag(s, "wearCrown").value_or(false);
    if (keep_stored || !n) wear = stored_wear;
    else if (says_true(n, "crownUnlocked") || !says_true(s, "crownUnlocked")) wear = flag(n, "wearCrown").value_or(stored_wear);
    else wear = stored_wear;
  }
  bool use_gold = false;
  if (gold) {
    if (n && !keep_stored && (says_true(n, "crownUnlocked") || says_true(n, "goldRodUnlocked"))) {
      use_gold = flag(n, "useGoldRod").value_or(true);
    } else {
      auto stored_use = flag(s, "useGoldRod");
      bool stored_had_item = says_true(s, "crownUnlocked") || says_true(s, "goldRodUnlocked");
      use_gold = !s || stored_use != false || !stored_had_item;
    }
  }

  const Json* primary = (n && !keep_stored) || !s ? n : s;
  const Json* secondary = primary == n ? s : n;
  std::string rule = normalise_rule_mode(primary, secondary);

  Json bag = {{"chicken", 2u}, {"salmon", 2u}, {"lobster", 2u}};
  const Json* source = field(primary, "treatBag");
  if (!source || !source->is_object()) source = field(secondary, "treatBag");
  if (source && source->is_object())
    for (const auto& [flavor, count] : source->items()) bag[flavor] = progress_count(&count);

  base["active"] = false;
  base["ruleMode"] = rule;
  base["typingCountEnabled"] = rule == "focus";
  for (std::string_view key : {"caughtCount", "perfectCount", "typingTotalKeys"})
    base[std::string(key)] = larger_count(s, n, key);
  base["treatBag"] = std::move(bag);
  base["crownUnlocked"] = crown;
  base["wearCrown"] = wear;
  base["goldRodUnlocked"] = gold;
  base["useGoldRod"] = use_gold;
  base["dexCounts"] = std::move(dex);
  return base;
}

Json sanitize_knitting_progress(const Json* stored, const Json* snapshot) {
  const Json* s = object_or_null(stored);
  const Json* n = object_or_null(snapshot);
  const double ts = knitting_seconds(s), tn = knitting_seconds(n);
  bool blank = !n || n->empty();
  if (!blank && has_knitting_fields(*n))
    blank = tn == 0 && progress_count(field(n, "sessionsCount")) == 0 && !says_true(n, "santaHatUnlocked") &&
            !says_true(n, "wearSantaHat") && !says_true(n, "santaHatBubbleDismissed") && flag(n, "enabled") != false;
  const bool stored_progress = s && (progress_count(field(s, "sessionsCount")) != 0 || ts > 0 || says_true(s, "santaHatUnlocked"));
  const bool keep_stored = stored_progress && blank;
  const double total = std::max(ts, tn);
  Json base = base_merge(s, n, keep_stored);

  const bool stored_unlocked = says_true(s, "santaHatUnlocked") || ts >= knitting_unlock_seconds;
  const bool snapshot_unlocked = says_true(n, "santaHatUnlocked") || tn >= knitting_unlock_seconds;
  const bool unlocked = stored_unlocked || snapshot_unlocked;

  bool wear = false;
  if (unlocked) {
    bool stored_wear = flag(s, "wearSantaHat").value_or(false);
    if (keep_stored) wear = stored_wear;
    else if (n && flag(n, "santaHatUnlocked") == false && stored_unlocked && !snapshot_unlocked) wear = stored_wear;
    else wear = flag(n, "wearSantaHat").value_or(stored_wear);
  }
  bool enabled = true;
  if (!keep_stored && n && flag(n, "enabled")) enabled = *flag(n, "enabled");
  else enabled = s ? flag(s, "enabled").value_or(true) : true;

  base["enabled"] = enabled;
  base["totalSeconds"] = seconds_json(total);
  if ((s && s->contains("progressSeconds")) || (n && n->contains("progressSeconds")))
    base["progressSeconds"] = seconds_json(std::min(total, knitting_unlock_seconds));
  base["santaHatUnlocked"] = unlocked;
  base["wearSantaHat"] = wear;
  base["santaHatBubbleDismissed"] = unlocked && (says_true(s, "santaHatBubbleDismissed") || says_true(n, "santaHatBubbleDismissed"));
  base["sessionsCount"] = larger_count(s, n, "sessionsCount");
  return base;
}

const Game fishing{"fishing.json", "pimbrel_fishing_v1", "zuno-fishing-state", &has_fishing_fields,
                   &sanitize_fishing_progress};
const Game knitting{"knitting.json", "pimbrel_knitting_v1", "zuno-knitting-state", &has_knitting_fields,
                    &sanitize_knitting_progress};

std::optional<Json> read_progress_file(const fs::path& path, FieldTest test) {
  auto bytes = files::read_capped(path, max_file_bytes);
  if (!bytes || !*bytes) return std::nullopt;
  std::string_view text = text::trim(json::skip_bom(**bytes));
  if (text.empty()) return std::nullopt;
  auto value = json::parse_strict(text);
  if (!value || !test(*value)) return std::nullopt;
  return std::move(*value);
}

std::optional<Json> read_progress_json(const fs::path& path, FieldTest test) {
  if (auto v = read_progress_file(path, test)) return v;
  return read_progress_file(sibling(path, ".bak"), test);
}

Result<void> write_progress_json(const fs::path& path, const Json& value, FieldTest test,
                                 std::optional<std::optional<files::Stamp>> over) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("Failed to create progress dir {}: {}", path.parent_path().string(), ec.message()));
  std::string text;
  try {
    text = json::pretty(value);
  } catch (const std::exception& e) {
    return fail(fmt::format("Failed to serialize progress JSON: {}", e.what()));
  }
  const fs::path backup = sibling(path, ".bak");
  const files::WriteOptions plain{.keep_backup = false};
  if (read_progress_file(path, test)) {
    if (auto old = files::read_capped(path, max_file_bytes); old && *old) (void)files::atomic_write(backup, **old, plain);
  } else if (present(path)) {
    files::keep_aside(path, log_name);
    over.reset();  // moved aside: nothing left to compare
  }
  if (auto saved = files::atomic_write(path, text, {.keep_backup = false, .over = over}); !saved) return fail(saved.error());
  if (!read_progress_file(backup, test)) {
    if (present(backup)) files::keep_aside(backup, log_name);
    (void)files::atomic_write(backup, text, plain);
  }
  return {};
}

Store::Store(fs::path folder, const Game& game, Importer import)
    : folder_(std::move(folder)), game_(game), import_(std::move(import)) {}

fs::path Store::backup_path() const { return sibling(path(), ".bak"); }

std::optional<Json> Store::load_locked() {
  if (auto found = read_progress_json(path(), game_.test)) return game_.merge(nullptr, &*found);
  import_tried_.store(true);
  if (!import_) return std::nullopt;
  auto imported = import_(game_.storage_key, game_.test, game_.merge);
  if (imported && !present(path()) && !present(backup_path())) {
    if (auto saved = write_progress_json(path(), *imported, game_.test); !saved)
      log::line(log_name, fmt::format("imported {} not saved: {}", game_.file, saved.error()));
  }
  return imported;
}

std::optional<Json> Store::load() {
  std::lock_guard cache_lock(cache_mutex_);
  std::optional<Json> loaded;
  {
    std::lock_guard file_lock(file_mutex_);
    loaded = load_locked();
  }
  cache_ = loaded;
  return loaded;
}

Result<Store::Synced> Store::sync(const Json& snapshot) {
  if (json::compact(snapshot).size() > max_snapshot_bytes)
    return fail(fmt::format("{} snapshot is larger than {} KiB", game_.file, max_snapshot_bytes / 1024));
  Synced out;
  {
    std::lock_guard file_lock(file_mutex_);
    // A save of the file from outside (an editor, a copy put back) that lands between the read
    // and the rename is found there and merged in on the next round, not written over.
    out.saved = files::write_over_changes(path(), [&](std::optional<std::optional<files::Stamp>> read) {
      std::optional<Json> stored = read_progress_json(path(), game_.test);
      if (!stored && !import_tried_.exchange(true) && !present(path()) && !present(backup_path()) && import_)
        stored = import_(game_.storage_key, game_.test, game_.merge);
      out.value = game_.merge(stored ? &*stored : nullptr, &snapshot);
      return write_progress_json(path(), out.value, game_.test, read);
    });
  }
  {
    std::lock_guard cache_lock(cache_mutex_);
    cache_ = out.value;
  }
  if (!out.saved) log::line(log_name, fmt::format("{} not saved: {}", game_.file, out.saved.error()));
  return out;
}

std::optional<Json> Store::get() {
  std::lock_guard cache_lock(cache_mutex_);
  if (!cache_) {
    std::lock_guard file_lock(file_mutex_);
    cache_ = load_locked();
  }
  return cache_;
}

bool is_zarudu_choice(const Json& value) {
  if (!value.is_object()) return false;
  auto text = [&value](const char* key, std::size_t max) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty() &&
           it->get_ref<const std::string&>().size() <= max;
  };
  auto enabled = value.find("enabled");
  return enabled != value.end() && enabled->is_boolean() && text("skinId", 256) && text("kbTheme", 32);
}

std::optional<Json> ChoiceStore::get() {
  std::lock_guard lock(mutex_);
  return read_progress_json(path_, is_zarudu_choice);
}

Result<Json> ChoiceStore::save(const Json& value) {
  if (!is_zarudu_choice(value)) return fail(std::string(messages::zarudu_choice_invalid));
  Json choice{{"enabled", value["enabled"]}, {"skinId", value["skinId"]}, {"kbTheme", value["kbTheme"]}};
  std::lock_guard lock(mutex_);
  if (auto saved = write_progress_json(path_, choice, is_zarudu_choice); !saved) return fail(saved.error());
  return choice;
}
}  // namespace pimbrel::progress
