#include "commands/bodies_dropzone.h"

#include <array>

#include "commands/clipboard_images.h"
#include "core/base64.h"
#include "core/text.h"
#include "input/input_state.h"
#include "pet/clipboard_worker.h"
#include "pet/file_drop.h"
#include "platform/clipboard.h"

namespace pimbrel::commands {
namespace {
constexpr const char* privacy_refusal = "password_field_protected";
constexpr const char* no_clipboard = "无法打开系统剪贴板";
constexpr const char* bad_bitmap = "剪贴板位图格式解析失败";
constexpr const char* bad_image_data = "图片编码数据无效";
constexpr const char* bad_image_size = "压缩图片体积超出剪贴板允许范围";

bool privacy_active(const Context& ctx) {
  return ctx.input && ctx.input->privacy_active.load();
}
Result<file_drop::DropStore*> drops(Context& ctx) {
  if (!ctx.drops) return fail("拖放文件已失效，请重新拖给小猫");
  return ctx.drops;
}
}  // namespace

Result<Reply> host_dropzone_read_file(const Call& call, Context& ctx) {
  auto token = call.read_text("token");
  if (!token) return fail(token.error());
  auto store = drops(ctx);
  if (!store) return fail(store.error());
  auto bytes = (*store)->read_file(*token);
  if (!bytes) return fail(bytes.error());
  return Reply::raw(std::move(*bytes));
}

Result<Reply> host_dropzone_clear_batch(const Call& call, Context& ctx) {
  auto id = call.read_opt_text("batchId");
  if (!id) return fail(id.error());
  if (ctx.drops) ctx.drops->clear_batch(*id);
  return Reply(Json());
}

Result<Reply> clipboard_read_image(const Call&, Context& ctx) {
  if (privacy_active(ctx)) return fail(privacy_refusal);
  if (!ctx.clipboard) return fail(no_clipboard);
  // A PNG before a bitmap: a program that offers both gives its lossless file first.
  constexpr std::array<std::string_view, 3> types = {"image/png", "image/bmp", "image/x-bmp"};
  auto got = ctx.clipboard->read_image(types, clipboard_images::max_clipboard_image_bytes);
  if (!got) return fail(got.error());
  if (!*got) return fail("no_image");
  std::string bytes = std::move((*got)->bytes);
  std::string mime = "image/png";
  if ((*got)->mime != "image/png") {
    // A bitmap on this desktop is a whole file already: its header is checked by making it anew
    // around the bitmap block it carries.
    if (bytes.size() < 14 || !bytes.starts_with("BM")) return fail(bad_bitmap);
    auto file = clipboard_images::wrap_dib_as_bmp(std::string_view(bytes).substr(14));
    if (!file) return fail(bad_bitmap);
    bytes = std::move(*file);
    mime = "image/bmp";
  }
  OrderedJson payload = {{"mime", mime},
                         {"dataBase64", base64::encode(bytes)},
                         {"originalBytes", bytes.size()}};
  return Reply(Json::parse(payload.dump()));
}

Result<Reply> clipboard_write_image(const Call& call, Context& ctx) {
  auto mime = call.read_text("mime");
  if (!mime) return fail(mime.error());
  auto data = call.read_text("dataBase64");
  if (!data) return fail(data.error());
  if (privacy_active(ctx)) return fail(privacy_refusal);
  auto bytes = base64::decode(text::trim(*data));
  if (!bytes) return fail(bad_image_data);
  if (bytes->empty() || bytes->size() > clipboard_images::max_clipboard_image_bytes) return fail(bad_image_size);
  // Only bytes that are an image go out, under the type they really are: a label the bytes
  // contradict would make the pasting program misread them.
  auto sniffed = clipboard_images::sniff_image_mime(*bytes);
  if (!sniffed) return fail(bad_image_data);
  if (!ctx.clipboard) return fail(no_clipboard);
  auto written = ctx.clipboard->write_image(*sniffed, std::move(*bytes));
  if (!written) return fail(written.error());
  return Reply(Json());
}
Result<Reply> compress_clipboard_image(const Call&, Context& ctx) {
  if (!ctx.clipboard_worker) return fail(no_clipboard);
  auto started = ctx.clipboard_worker->start();
  if (!started) return fail(started.error());
  return Reply(nullptr);
}

Result<Reply> finish_clipboard_compression(const Call& call, Context& ctx) {
  if (call.window() != pet::clipboard_worker_label) return fail("finish_clipboard_compression: only the clipboard worker reports");
  auto report = call.read_record("report");
  if (!report) return fail(report.error());
  if (!ctx.clipboard_worker) return fail(no_clipboard);
  auto finished = ctx.clipboard_worker->finish(*report);
  if (!finished) return fail(finished.error());
  return Reply(nullptr);
}
}  // namespace pimbrel::commands
