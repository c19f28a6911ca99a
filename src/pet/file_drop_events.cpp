#include "pet/file_drop_events.h"

#include "pet/bubble_headroom.h"
#include "pet/handover_stage.h"

namespace pimbrel::pet {
namespace {
Json plain(const OrderedJson& o) { return Json::parse(o.dump()); }
}  // namespace

FileDropEvents::FileDropEvents(Services& pet, file_drop::DropStore& store, RunBackground run_background)
    : pet_(pet), store_(store), run_background_(std::move(run_background)), own_host_(file_drop::own_host_name()) {
  pet_.host.set_file_drag_handler(std::string(pet_label), [this](const platform::FileDragEvent& e) { on_file_drag(e); });
  pet_.host.set_scale_change_handler(std::string(pet_label), [this] { on_scale_changed(); });
}

FileDropEvents::~FileDropEvents() {
  pet_.host.set_file_drag_handler(std::string(pet_label), {});
  pet_.host.set_scale_change_handler(std::string(pet_label), {});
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
