// What the desktop does to the pet window beyond its page: files dragged over it and dropped on
// it (hover and batch events to the pet page, the files stored by token), and its scale factor
// changing (a hand-over stage ends, the bubble headroom is given back); and, for every window, the
// files its page saved (where each went, or why it was not written), so the page can say so.
// Built and destroyed on the main thread with the window host's handlers.
#pragma once
#include <functional>

#include "pet/file_drop.h"
#include "pet/services.h"

namespace pimbrel::pet {

inline constexpr std::string_view drop_hover_event = "tovuna-host-drop-hover";
inline constexpr std::string_view drop_files_event = "tovuna-host-drop-files";
inline constexpr std::string_view file_saved_event = "tovuna-host-file-saved";

// {ok, path, folder, name, shown, error}: `shown` is the path as a user reads it, the home
// folder written "~".
Json saved_file_payload(const platform::SavedFile& file, std::string_view home);

class FileDropEvents {
public:
  using RunBackground = std::function<void(std::function<void()>)>;
  // run_background: where the scale change's follow-up runs (the worker pool); required.
  FileDropEvents(Services& pet, file_drop::DropStore& store, RunBackground run_background);
  ~FileDropEvents();
  FileDropEvents(const FileDropEvents&) = delete;
  FileDropEvents& operator=(const FileDropEvents&) = delete;

  void on_file_drag(const platform::FileDragEvent& event);  // main thread
  void on_scale_changed();                                   // main thread
  void on_saved_file(std::string_view label, const platform::SavedFile& file);  // main thread

private:
  Services& pet_;
  file_drop::DropStore& store_;
  RunBackground run_background_;
  std::string own_host_;
};
}  // namespace pimbrel::pet
