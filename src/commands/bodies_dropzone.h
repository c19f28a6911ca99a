// Bodies of the commands that hand the page what the user gave the cat: files dropped on it (by
// the token of the drop) and the image on the system clipboard, read and written back as
// encoded files in base64. Background: a 50 MiB read or a clipboard round trip to another
// program must not hold the command thread's caller or nest the main loop.
#pragma once
#include "commands/context.h"
#include "commands/dispatch.h"

namespace pimbrel::commands {
Result<Reply> host_dropzone_read_file(const Call& call, Context& ctx);
Result<Reply> host_dropzone_clear_batch(const Call& call, Context& ctx);
Result<Reply> clipboard_read_image(const Call& call, Context& ctx);
Result<Reply> clipboard_write_image(const Call& call, Context& ctx);
// The pet page's clipboard compression, run by the clipboard worker's window (pet/clipboard_worker.h):
// the start, and the worker's report (accepted from that window alone).
Result<Reply> compress_clipboard_image(const Call& call, Context& ctx);
Result<Reply> finish_clipboard_compression(const Call& call, Context& ctx);
}  // namespace pimbrel::commands
