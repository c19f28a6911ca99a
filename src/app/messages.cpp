#include "app/messages.h"

#include "core/text.h"

namespace pimbrel::startup_messages {
namespace {
struct Row {
  std::string_view language, code, title, text;
};
// "" as the language: every tag without rows of its own.
const Row rows[] = {
    {"zh-TW", "handoff_timeout", "Pimbrel 無法切換為管理員模式",
     "新的管理員實例未能順利啟動，已保留目前執行中的 Pimbrel。\n如需管理員權限，請先完全退出 Pimbrel，再右鍵以管理員身分執行。"},
    {"zh-TW", "lock_busy", "Pimbrel 重新啟動交接逾時",
     "舊的 Pimbrel 實例仍佔用單實例鎖，新的實例無法接管並已取消啟動。\n請先完全退出原本的 Pimbrel 後再試一次。"},
    {"zh-TW", "startup_error", "Pimbrel 啟動失敗", "Pimbrel 無法開啟視窗：連不上圖形顯示（DISPLAY），或網頁引擎 WebKitGTK 未能啟動。"},
    {"ja-JP", "handoff_timeout", "Pimbrel 管理者モードへの切り替えに失敗",
     "管理者権限の新しいインスタンスが起動しなかったため、現在の Pimbrel を維持しました。\n完全に終了してから右クリックで「管理者として実行」をお試しください。"},
    {"ja-JP", "lock_busy", "Pimbrel 再起動の引き継ぎがタイムアウト",
     "以前の Pimbrel がまだ終了していないため、新しいインスタンスを起動できませんでした。\n一度終了してから再度起動してください。"},
    {"ja-JP", "startup_error", "Pimbrel の起動に失敗", "ウィンドウを開けませんでした。グラフィック ディスプレイ（DISPLAY）に接続できないか、Web エンジン WebKitGTK を起動できませんでした。"},
    {"ko-KR", "handoff_timeout", "Pimbrel 관리자 모드 전환 실패",
     "새 관리자 인스턴스가 정상적으로 시작되지 않아 현재 Pimbrel을 계속 유지했습니다.\n완전히 종료한 뒤 마우스 오른쪽 버튼으로 '관리자 권한으로 실행'을 시도해 주세요."},
    {"ko-KR", "lock_busy", "Pimbrel 재시작 인수 시간 초과",
     "이전 Pimbrel 인스턴스가 아직 종료되지 않아 새 인스턴스를 시작하지 못했습니다.\n기존 Pimbrel을 완전히 종료한 뒤 다시 실행해 주세요."},
    {"ko-KR", "startup_error", "Pimbrel 시작 실패", "창을 열 수 없습니다. 그래픽 디스플레이(DISPLAY)에 연결할 수 없거나 웹 엔진 WebKitGTK를 시작하지 못했습니다."},
    {"en-US", "handoff_timeout", "Pimbrel Admin Restart Failed",
     "The elevated Pimbrel instance did not finish starting, so the current instance was kept running.\nTo run as "
     "administrator, fully quit Pimbrel first and then choose \"Run as administrator\"."},
    {"en-US", "lock_busy", "Pimbrel Restart Handoff Timed Out",
     "The previous Pimbrel instance is still holding the single-instance lock, so the new instance could not take "
     "over.\nPlease fully quit Pimbrel and launch it again."},
    {"en-US", "startup_error", "Pimbrel Failed to Start", "Pimbrel could not open its window: the graphical display (DISPLAY) could not be reached, or the WebKitGTK web engine did not start."},
    {"", "handoff_timeout", "Pimbrel 管理员重启未完成",
     "新的管理员实例未能顺利启动，已为你保留当前运行中的 Pimbrel。\n如需管理员权限，请先完全退出 Pimbrel，再右键选择「以管理员身份运行」。"},
    {"", "lock_busy", "Pimbrel 重启交接超时",
     "旧的 Pimbrel 实例尚未完全退出并释放单实例锁，新实例未能接管。\n请先完全退出旧实例后重新启动。"},
    {"zh-TW", "shown_running", "", "Pimbrel 已在執行，已顯示執行中的桌寵。"},
    {"ja-JP", "shown_running", "", "Pimbrel はすでに起動しています。起動中のペットを表示しました。"},
    {"ko-KR", "shown_running", "", "Pimbrel이 이미 실행 중입니다. 실행 중인 펫을 표시했습니다."},
    {"en-US", "shown_running", "", "Pimbrel is already running: the running pet was shown."},
    {"", "shown_running", "", "Pimbrel 已在运行，已唤出正在运行的桌宠。"},
    {"", "startup_error", "Pimbrel 启动失败", "Pimbrel 无法打开窗口：连不上图形显示（DISPLAY），或网页引擎 WebKitGTK 未能启动。"},
};
}  // namespace

MessageText startup_message_text(std::string_view language, std::string_view code, std::optional<std::string_view> detail) {
  std::string_view column = "";
  for (std::string_view own : {"zh-TW", "ja-JP", "ko-KR", "en-US"})
    if (language == own) column = own;
  const Row* chosen = nullptr;
  for (const auto& r : rows)
    if (r.language == column && r.code == code) chosen = &r;
  if (!chosen)
    for (const auto& r : rows)
      if (r.language.empty() && r.code == "startup_error") chosen = &r;
  MessageText m{std::string(chosen->title), std::string(chosen->text)};
  if (detail) {
    if (auto d = text::trim(*detail); !d.empty()) m.text += "\n\n(" + std::string(d) + ")";
  }
  return m;
}
}  // namespace pimbrel::startup_messages
