// The system clipboard's encoded images and its text. The native side moves image files between
// the clipboard and the pages; it never decodes pixels.
//
// Any thread, except where a backend says otherwise: the Linux one carries each call to the
// main thread and waits there for the clipboard's owner to answer, at most `answer_wait`.
#pragma once
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pimbrel::platform {

struct ClipboardImage {
  std::string mime;   // the type it was offered under
  std::string bytes;
};

class Clipboard {
public:
  virtual ~Clipboard() = default;
  // The content under the first of `types` the clipboard offers (in the order given); nullopt
  // when it offers none of them, or the data is empty or above `max_bytes`. An error when the
  // clipboard did not answer in time.
  virtual Result<std::optional<ClipboardImage>> read_image(std::span<const std::string_view> types,
                                                           std::size_t max_bytes) = 0;
  // Takes the clipboard and offers `bytes` under `mime` until another program takes it. An
  // error leaves the clipboard as it was.
  virtual Result<void> write_image(std::string_view mime, std::string bytes) = 0;

  // The clipboard's text (UTF-8, else Latin-1), through clipboard_text(); nullopt when it offers
  // none. An error when the owner did not answer within `wait`.
  virtual Result<std::optional<std::string>> read_text(std::size_t max_utf16_units, std::chrono::milliseconds wait) = 0;

  static constexpr std::chrono::milliseconds answer_wait{2000};
};

// Offered text bytes as the program reads them: cut at the first NUL, then after
// `max_utf16_units` UTF-16 units (a character that would not fit whole is left out); nullopt for
// invalid UTF-8 or nothing left. `latin1`: the bytes are ISO 8859-1 (the X11 STRING form).
std::optional<std::string> clipboard_text(std::string_view bytes, bool latin1, std::size_t max_utf16_units);
}  // namespace pimbrel::platform
