// The clipboard image commands on the fake clipboard: signatures, a bitmap block made into a BMP
// file, base64, which format wins, privacy refusals that never touch the clipboard, and writes
// that leave the user's clipboard as it was when they fail.
#include <gtest/gtest.h>

#include "commands/bodies_dropzone.h"
#include "commands/clipboard_images.h"
#include "commands/context.h"
#include "core/base64.h"
#include "input/input_state.h"
#include "pet/file_drop.h"
#include "platform/fake/fake_clipboard.h"

using namespace pimbrel;
using namespace pimbrel::clipboard_images;

namespace {
std::string png_bytes(std::size_t n = 64) { return std::string("\x89PNG\r\n\x1a\n", 8) + std::string(n, 'p'); }
std::string jpeg_bytes() { return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(40, 'j'); }
std::string webp_bytes() { return std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(20, 'w'); }

void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_u16(std::string& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<char>(v & 0xff);
  b[at + 1] = static_cast<char>(v >> 8);
}
std::string dib(std::uint32_t header, std::uint16_t bits, std::uint32_t compression, std::uint32_t colours,
                std::size_t size = 2000) {
  std::string b(size, '\0');
  put_u32(b, 0, header);
  put_u16(b, 14, bits);
  put_u32(b, 16, compression);
  put_u32(b, 32, colours);
  return b;
}
std::uint32_t u32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

struct SniffCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> mime;
};
class Sniff : public testing::TestWithParam<SniffCase> {};
TEST_P(Sniff, SignatureGivesTheType) { EXPECT_EQ(sniff_image_mime(GetParam().bytes), GetParam().mime); }
INSTANTIATE_TEST_SUITE_P(
    Cases, Sniff,
    testing::Values(SniffCase{"png", png_bytes(), "image/png"}, SniffCase{"jpeg", jpeg_bytes(), "image/jpeg"},
                    SniffCase{"webp", webp_bytes(), "image/webp"}, SniffCase{"bmp", std::string("BM\0\0\0\0", 6), "image/bmp"},
                    SniffCase{"riff_not_webp", std::string("RIFF\0\0\0\0WAVE", 12), std::nullopt},
                    SniffCase{"riff_too_short", std::string("RIFF\0\0\0\0WEB", 11), std::nullopt},
                    SniffCase{"three_bytes", "\xFF\xD8\xFF", std::nullopt},
                    SniffCase{"text", "hello world", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WrapDib, HeaderChecksAndPixelOffsets) {
  EXPECT_FALSE(wrap_dib_as_bmp(std::string(39, '\0'))) << "39 bytes";
  EXPECT_FALSE(wrap_dib_as_bmp(dib(12, 24, 0, 0))) << "an old core header";
  EXPECT_FALSE(wrap_dib_as_bmp(dib(4000, 24, 0, 0))) << "a header longer than the block";
  EXPECT_FALSE(wrap_dib_as_bmp(dib(40, 24, 0, 1'073'741'824))) << "a palette past 32 bits";
  EXPECT_FALSE(wrap_dib_as_bmp(dib(40, 24, 0, 1'073'741'823))) << "offset plus palette overflows";

  auto bitfields = wrap_dib_as_bmp(dib(40, 32, 3, 0));
  ASSERT_TRUE(bitfields);
  EXPECT_EQ(bitfields->substr(0, 2), "BM");
  EXPECT_EQ(u32(*bitfields, 2), 2014u);
  EXPECT_EQ(u32(*bitfields, 6), 0u);
  EXPECT_EQ(u32(*bitfields, 10), 66u);
  EXPECT_EQ(bitfields->substr(14), dib(40, 32, 3, 0));

  auto eight_bit = wrap_dib_as_bmp(dib(40, 8, 0, 0));
  ASSERT_TRUE(eight_bit);
  EXPECT_EQ(u32(*eight_bit, 10), 1078u);
  EXPECT_EQ(u32(*wrap_dib_as_bmp(dib(124, 32, 3, 0)), 10), 138u) << "masks are inside a larger header";
}

class ClipboardCommands : public testing::Test {
protected:
  void SetUp() override {
    ctx.clipboard = &clipboard;
    ctx.input = &input;
  }
  Result<commands::Reply> read() { return commands::clipboard_read_image(commands::Call("clipboard_read_image", "main", Json::object()), ctx); }
  Result<commands::Reply> write(const std::string& mime, const std::string& data) {
    return commands::clipboard_write_image(
        commands::Call("clipboard_write_image", "main", Json{{"mime", mime}, {"dataBase64", data}}), ctx);
  }
  fake::Clipboard clipboard;
  input::SharedState input;
  commands::Context ctx;
};

TEST_F(ClipboardCommands, PngWinsOverABitmap) {
  std::string bmp = "BM" + std::string(12, '\0') + dib(40, 24, 0, 0, 100);
  clipboard.set({{"image/png", png_bytes(1)}, {"image/bmp", bmp}});
  auto r = read();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value["mime"], "image/png");
  EXPECT_EQ(r->value["originalBytes"], 9);
  EXPECT_EQ(r->value["dataBase64"], base64::encode(png_bytes(1)));
}

TEST_F(ClipboardCommands, ABitmapIsCheckedAndGetsItsHeaderAnew) {
  std::string block = dib(40, 8, 0, 0, 1200);
  clipboard.set({{"image/x-bmp", "BM" + std::string(12, '\x7f') + block}});
  auto r = read();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value["mime"], "image/bmp");
  EXPECT_EQ(*base64::decode(r->value["dataBase64"].get<std::string>()), *wrap_dib_as_bmp(block));

  clipboard.set({{"image/bmp", "BM" + std::string(12, '\0') + dib(12, 24, 0, 0, 100)}});
  EXPECT_EQ(read().error(), "剪贴板位图格式解析失败");
  clipboard.set({{"image/bmp", "XX" + std::string(12, '\0') + block}});
  EXPECT_EQ(read().error(), "剪贴板位图格式解析失败");
}

TEST_F(ClipboardCommands, TextOnlyGivesNoImage) {
  clipboard.set({{"text/plain", "hello"}});
  EXPECT_EQ(read().error(), "no_image");
}

TEST_F(ClipboardCommands, AClipboardThatDoesNotAnswerIsSaid) {
  clipboard.set_answering(false);
  EXPECT_EQ(read().error(), "无法打开系统剪贴板");
  EXPECT_EQ(write("image/png", base64::encode(png_bytes())).error(), "无法打开系统剪贴板");
}

TEST_F(ClipboardCommands, PrivacyRefusesBothWithoutTouchingTheClipboard) {
  clipboard.set({{"image/png", png_bytes()}});
  input.privacy_active = true;
  EXPECT_EQ(read().error(), "password_field_protected");
  EXPECT_EQ(write("image/png", base64::encode(png_bytes())).error(), "password_field_protected");
  EXPECT_EQ(clipboard.touches(), 0);
}

TEST_F(ClipboardCommands, WritesGoOutUnderTheTypeTheBytesAre) {
  struct Case {
    std::string claimed, bytes, stored_as;
  } cases[] = {{"image/png", jpeg_bytes(), "image/jpeg"},
               {"image/png", webp_bytes(), "image/webp"},
               {"image/jpeg", png_bytes(), "image/png"},
               {"whatever", "BM" + std::string(20, '\0'), "image/bmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_as);
    auto r = write(c.claimed, "  " + base64::encode(c.bytes) + "\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->value.is_null());
    auto formats = clipboard.formats();
    ASSERT_EQ(formats.size(), 1u);
    EXPECT_EQ(formats.begin()->first, c.stored_as);
    EXPECT_EQ(formats.begin()->second, c.bytes);
  }
}

TEST_F(ClipboardCommands, AFailedWriteKeepsTheOldContent) {
  const std::map<std::string, std::string, std::less<>> old = {{"image/png", png_bytes()}};
  struct Case {
    const char* name;
    std::string data, error;
  } cases[] = {{"not_base64", "%%%", "图片编码数据无效"},
               {"not_an_image", base64::encode("just some text"), "图片编码数据无效"},
               {"empty", "", "压缩图片体积超出剪贴板允许范围"},
               {"too_big", base64::encode(png_bytes(max_clipboard_image_bytes)), "压缩图片体积超出剪贴板允许范围"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clipboard.set(old);
    EXPECT_EQ(write("image/jpeg", c.data).error(), c.error);
    EXPECT_EQ(clipboard.formats(), old);
  }
  clipboard.set_refuse_writes(true);
  EXPECT_EQ(write("image/png", base64::encode(jpeg_bytes())).error(), "写回系统剪贴板失败");
  EXPECT_EQ(clipboard.formats(), old);
}

TEST(DropzoneCommands, ReadsComeRawAndClearsAnswerNull) {
  commands::Context ctx;
  file_drop::DropStore store;
  ctx.drops = &store;
  auto missing = commands::host_dropzone_read_file(commands::Call("host_dropzone_read_file", "main", Json{{"token", "dz-1-2"}}), ctx);
  EXPECT_EQ(missing.error(), "拖放文件已失效，请重新拖给小猫");
  auto cleared = commands::host_dropzone_clear_batch(commands::Call("host_dropzone_clear_batch", "main", Json{{"batchId", nullptr}}), ctx);
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->value.is_null());
  EXPECT_FALSE(cleared->bytes);
}
}  // namespace
