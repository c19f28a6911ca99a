#include "pet/file_drop_events.h"

#include <cstdlib>

#include "pet/bubble_headroom.h"
#include "pet/handover_stage.h"

namespace pimbrel::pet {
namespace {
Json plain(const OrderedJson& o) { return Json::parse(o.dump()); }

std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}
}  // namespace

Json saved_file_payload(const platform::SavedFile& file, std::string_view home) {
  const std::string& path = file.path;
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
  std::string shown = path;
  if (!home.empty() && home != "/" && path.starts_with(home) && (path.size() == home.size() || path[home.size()] == '/'))
    shown = "~" + path.substr(home.size());
  return {{"ok", file.error.empty()}, {"path", path}, {"folder", folder}, {"name", name}, {"shown", shown},
          {"error", file.error}};
}

FileDropEvents::FileDropEvents(Services& pet, file_drop::DropStore& store, RunBackground run_background)
    : pet_(pet), store_(store), run_background_(std::move(run_background)), own_host_(file_drop::own_host_name()) {
  pet_.host.set_file_drag_handler(std::string(pet_label), [this](const platform::FileDragEvent& e) { on_file_drag(e); });
  pet_.host.set_scale_change_handler(std::string(pet_label), [this] { on_scale_changed(); });
  pet_.host.set_saved_file_handler(
      [this](std::string_view label, const platform::SavedFile& file) { on_saved_file(label, file); });
}

FileDropEvents::~FileDropEvents() {
  pet_.host.set_file_drag_handler(std::string(pet_label), {});
  pet_.host.set_scale_change_handler(std::string(pet_label), {});
  pet_.host.set_saved_file_handler({});
}

void FileDropEvents::on_saved_file(std::string_view label, const platform::SavedFile& file) {
  pet_.emit(label, file_saved_event, saved_file_payload(file, home_folder()));
}

void FileDropEvents::on_file_drag(const platform::FileDragEvent& event) {
  using Kind = platform::FileDragEvent::Kind;
  switch (event.kind) {
  case Kind::over: return;
  case Kind::left: pet_.emit(pet_label, drop_hover_event, plain(file_drop::hover_payload(false))); return;
  case Kind::entered: {
    auto items = file_drop::parse_uri_list(event.uri_list, own_host_);
    pet_.emit(pet_label, drop_hover_event, plain(file_drop::hover_payload(true, items)));
    return;
  }
  case Kind::dropped: {
    pet_.emit(pet_label, drop_hover_event, plain(file_drop::hover_payload(false)));
    auto items = file_drop::parse_uri_list(event.uri_list, own_host_);
    file_drop::Batch batch = store_.make_batch(items);
    if (!batch.files.empty()) pet_.emit(pet_label, drop_files_event, plain(file_drop::to_json(batch)));
    return;
  }
  }
}

void FileDropEvents::on_scale_changed() {
  // Both follow-ups place the window, which waits on this thread: they run elsewhere and the
  // handler returns at once.
  if (pet_.stage.active()) run_background_([&pet = pet_] { cancel_handover_stage(pet); });
  if (pet_.headroom.read().headroom_applied())
    run_background_([&pet = pet_] { reset_bubble_headroom_after_move(pet); });
}
}  // namespace pimbrel::pet
