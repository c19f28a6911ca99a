#include "app/startup.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "core/files.h"
#include "core/text.h"

namespace pimbrel::startup {
fs::path first_run_marker_path(const fs::path& profile) { return profile / ".first-run-pending"; }

FirstRunNote note_first_run(const fs::path& profile, const fs::path& settings_file) {
  std::error_code ec;
  FirstRunNote note;
  note.first = !fs::exists(settings_file, ec);
  fs::path marker = first_run_marker_path(profile);
  if (note.first) {
    fs::create_directories(marker.parent_path(), ec);
    (void)files::atomic_write(marker, "1");
    note.report_pending = true;
  } else if (fs::exists(marker, ec)) {
    note.report_pending = true;
  }
  return note;
}

namespace {
std::vector<fs::path> list_packs(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends the listing
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || type_ec) continue;
    if (text::ascii_lower(it->path().extension().string()) != ".json") continue;
    out.push_back(it->path());
  }
  // Ascending by name, byte for byte: UTF-8 byte order is code point order.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

void retire(const fs::path& pack) {
  std::string name = pack.filename().string();
  if (name.empty() || !text::is_valid_utf8(name)) name = "pack.json";
  fs::path target = pack.parent_path() / (name + ".imported");
  std::error_code ec;
  fs::remove(target, ec);
  fs::rename(pack, target, ec);
  if (ec) fs::remove(pack, ec);
}

std::optional<std::string> text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

bool import_dropin_packs(const fs::path& folder, const PackServices& services, settings::AppSettings& settings) {
  bool changed = false;
  for (const fs::path& pack : list_packs(folder)) {
    // Packs are dropped in by hand; a few MiB is far beyond any share code.
    auto bytes = files::read_capped(pack, 8u << 20);
    if (!bytes || !*bytes || !text::is_valid_utf8(**bytes)) continue;
    std::string_view body = **bytes;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto parsed = json::parse_strict(body);
    if (!parsed || !parsed->is_object()) continue;
    const Json& object = *parsed;
    auto kind = object.find("kind");
    if (kind == object.end() || !kind->is_string() || kind->get<std::string>() != "pimbrel_skin_package") continue;
    auto activate_it = object.find("activateOnImport");
    bool activate = activate_it != object.end() && activate_it->is_boolean() && activate_it->get<bool>();
    auto layout = text_member(object, "preferredKeyboardLayout");
    auto orientation = text_member(object, "preferredKeyboardOrientation");

    if (!services.import_pack) continue;
    auto imported = services.import_pack(object);
    if (!imported) {
      std::fprintf(stderr, "[Pimbrel] dropin pack import skipped (%s): %s\n", pack.string().c_str(), imported.error().c_str());
      continue;
    }
    if (activate) {
      settings.cat_breed = imported->id;
      if (imported->preferred_mode == "2d" || imported->preferred_mode == "3d") settings.render_mode = imported->preferred_mode;
      if (layout && services.normalize_keyboard_layout)
        if (auto l = services.normalize_keyboard_layout(*layout)) settings.keyboard_layout = *l;
      if (orientation && services.normalize_keyboard_orientation)
        if (auto o = services.normalize_keyboard_orientation(*orientation)) settings.keyboard_orientation = *o;
      changed = true;
    }
    retire(pack);
  }
  return changed;
}

bool adapt_to_layered_mode(settings::AppSettings& settings,
                           const std::function<bool(std::string_view breed)>& imported_skin_needs_3d) {
  const std::string& breed = settings.cat_breed;
  bool needs_3d = breed == "rarov" || (imported_skin_needs_3d && imported_skin_needs_3d(breed));
  if (!needs_3d) return false;
  settings.cat_breed = "black";
  return true;
}

namespace {
struct LargeStackJob {
  const std::function<void()>* body;
  bool ok = false;
};

void* run_job(void* p) {
  auto* job = static_cast<LargeStackJob*>(p);
  try {
    (*job->body)();
    job->ok = true;
  } catch (...) {
    job->ok = false;
  }
  return nullptr;
}
}  // namespace

std::optional<bool> run_on_large_stack_raw(const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attr, 8u << 20);
  LargeStackJob job{&body};
  pthread_t thread;
  int made = pthread_create(&thread, &attr, &run_job, &job);
  pthread_attr_destroy(&attr);
  if (made != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return job.ok;
}
}  // namespace pimbrel::startup
