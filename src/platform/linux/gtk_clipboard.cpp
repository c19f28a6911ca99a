#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <vector>

namespace pimbrel::platform::linux_desktop {
namespace {
constexpr const char* no_answer = "无法打开系统剪贴板";

using ReadResult = Result<std::optional<ClipboardImage>>;

struct PendingRead {
  std::promise<void> answered;  // the owner said what it offers
  std::promise<ReadResult> done;
  std::vector<std::string> types;
  std::size_t max_bytes = 0;
  std::string chosen;
};
using PendingPtr = std::shared_ptr<PendingRead>;

void on_contents(GtkClipboard*, GtkSelectionData* data, gpointer p) {
  std::unique_ptr<PendingPtr> pending(static_cast<PendingPtr*>(p));
  gint length = data ? gtk_selection_data_get_length(data) : -1;
  if (length <= 0 || static_cast<std::size_t>(length) > (*pending)->max_bytes) {
    (*pending)->done.set_value(std::nullopt);
    return;
  }
  const guchar* bytes = gtk_selection_data_get_data(data);
  (*pending)->done.set_value(ClipboardImage{(*pending)->chosen, std::string(reinterpret_cast<const char*>(bytes),
                                                                         static_cast<std::size_t>(length))});
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint n_atoms, gpointer p) {
  std::unique_ptr<PendingPtr> pending(static_cast<PendingPtr*>(p));
  (*pending)->answered.set_value();
  for (const std::string& type : (*pending)->types) {
    GdkAtom wanted = gdk_atom_intern(type.c_str(), FALSE);
    for (gint i = 0; atoms && i < n_atoms; ++i) {
      if (atoms[i] != wanted) continue;
      (*pending)->chosen = type;
      gtk_clipboard_request_contents(clipboard, wanted, on_contents, pending.release());
      return;
    }
  }
  (*pending)->done.set_value(std::nullopt);
}

struct Offered {
  std::string bytes;
};

void offer_bytes(GtkClipboard*, GtkSelectionData* data, guint, gpointer p) {
  const auto* offered = static_cast<const Offered*>(p);
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(offered->bytes.data()), static_cast<gint>(offered->bytes.size()));
}

void forget_bytes(GtkClipboard*, gpointer p) { delete static_cast<Offered*>(p); }
}  // namespace

ReadResult GtkClipboardImages::read_image(std::span<const std::string_view> types, std::size_t max_bytes) {
  auto pending = std::make_shared<PendingRead>();
  for (std::string_view t : types) pending->types.emplace_back(t);
  pending->max_bytes = max_bytes;
  auto answered = pending->answered.get_future();
  auto done = pending->done.get_future();
  host_.post([pending] {
    gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_targets, new PendingPtr(pending));
  });
  if (answered.wait_for(answer_wait) != std::future_status::ready) return fail(no_answer);
  // A large picture comes in increments after the owner answered: it gets longer than the answer.
  if (done.wait_for(transfer_wait) != std::future_status::ready) return fail(no_answer);
  return done.get();
}

Result<std::optional<std::string>> GtkClipboardImages::read_text(std::size_t max_utf16_units,
                                                                  std::chrono::milliseconds wait) {
  // UTF8_STRING first; STRING is Latin-1. The owner's answer and its bytes share one deadline.
  static constexpr std::string_view text_types[] = {"UTF8_STRING", "STRING"};
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto pending = std::make_shared<PendingRead>();
  for (std::string_view t : text_types) pending->types.emplace_back(t);
  // The text is cut to its first units afterwards; a bigger offer is not worth holding.
  pending->max_bytes = 16 * 1024 * 1024;
  auto answered = pending->answered.get_future();
  auto done = pending->done.get_future();
  host_.post([pending] {
    gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_targets, new PendingPtr(pending));
  });
  if (answered.wait_until(deadline) != std::future_status::ready) return fail(no_answer);
  if (done.wait_until(deadline) != std::future_status::ready) return fail(no_answer);
  auto read = done.get();
  if (!read) return fail(read.error());
  if (!*read) return std::nullopt;
  return clipboard_text((*read)->bytes, (*read)->mime == "STRING", max_utf16_units);
}

Result<void> GtkClipboardImages::write_image(std::string_view mime, std::string bytes) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answered = done->get_future();
  host_.post([done, type = std::string(mime), bytes = std::move(bytes)]() mutable {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetEntry target{type.data(), 0, 0};
    auto* offered = new Offered{std::move(bytes)};
    if (!gtk_clipboard_set_with_data(clipboard, &target, 1, offer_bytes, forget_bytes, offered)) {
      delete offered;  // GTK keeps neither callback when it could not take the selection
      done->set_value(false);
      return;
    }
    // A clipboard manager may keep the image once the program is gone.
    gtk_clipboard_set_can_store(clipboard, &target, 1);
    done->set_value(true);
  });
  if (answered.wait_for(answer_wait) != std::future_status::ready) return fail(no_answer);
  if (!answered.get()) return fail("写回系统剪贴板失败");
  return {};
}
}  // namespace pimbrel::platform::linux_desktop
