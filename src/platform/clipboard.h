// The system clipboard's encoded images. The native side moves image files between the
// clipboard and the pages; it never decodes pixels.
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

  static constexpr std::chrono::milliseconds answer_wait{2000};
};
}  // namespace pimbrel::platform
