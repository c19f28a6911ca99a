// The three global shortcuts of the settings (pause, boss, clipboard compress) as texts and as
// hotkey codes. normalize_shortcut() turns what a user or an agent typed into the canonical text
// ("Ctrl+Alt+Shift+Key") or "" (disabled); parse_hotkey_code() packs it into a 32-bit code; the
// update_* calls store a code in its cell and ask the input hook thread, when one runs, to
// register the shortcuts again. Any thread; no locks (the cells are atomics).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace pimbrel::input_hook {
struct HotkeyCodes;
class HookLink;
}
namespace pimbrel::input { struct SharedState; }

namespace pimbrel::hotkeys {

// Code layout: bits 0-15 the virtual-key code, bit 16 Ctrl, bit 17 Alt, bit 18 Shift, bit 30 set
// for every valid code. 0: no hotkey. A cell holding not_set: the field's default text applies.
inline constexpr std::uint32_t valid_bit = 1u << 30;
inline constexpr std::uint32_t ctrl_bit = 1u << 16;
inline constexpr std::uint32_t alt_bit = 1u << 17;
inline constexpr std::uint32_t shift_bit = 1u << 18;
inline constexpr std::uint32_t not_set = 0xFFFFFFFFu;

inline constexpr std::string_view default_pause = "Alt+Shift+P";
inline constexpr std::string_view default_boss = "Ctrl+Shift+H";
inline constexpr std::string_view default_clipboard = "Ctrl+Shift+M";

std::string normalize_shortcut(std::string_view text);
std::uint32_t parse_hotkey_code(std::string_view text);
inline std::uint16_t virtual_key(std::uint32_t code) { return static_cast<std::uint16_t>(code & 0xFFFFu); }

// The codes go to the cells handed in (input_hook::HotkeyCodes), which the hook thread
// registers from. Each update stores the code with one exchange and, while a hook thread runs
// on `link` (nullptr: none ever will), asks it to register the shortcuts again; before it runs,
// a disabled pause shortcut sets the pause status in `state` (when given) to "disabled" at once.
void update_pause_hotkey(input_hook::HotkeyCodes& codes, input_hook::HookLink* link, std::string_view text,
                         input::SharedState* state = nullptr);
void update_boss_hotkey(input_hook::HotkeyCodes& codes, input_hook::HookLink* link, std::string_view text);
void update_clipboard_hotkey(input_hook::HotkeyCodes& codes, input_hook::HookLink* link, std::string_view text);
}  // namespace pimbrel::hotkeys
