// What the pet's windows share across threads: each part belongs to the window or service that
// writes it (the menu, the wardrobe, the pet window itself, the banners over it, the activities
// that hold it still, the agent side). The settings and wardrobe records live in their own stores.
// Built once by the windowed start and handed to those that read it; atomics, or a lock per field
// where a field is not one word.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/geometry.h"

namespace pimbrel::pet {
using Instant = std::chrono::steady_clock::time_point;

// The right-click menu window (pet/menus).
struct MenuState {
  std::atomic<bool> open{false};
  std::atomic<bool> mode{false};
  std::atomic<bool> closing{false};
  std::mutex size_lock;
  std::optional<platform::Size> size;
  std::atomic<std::uint64_t> generation{0};
  std::mutex shown_lock, hidden_lock;
  Instant shown_at, hidden_at;  // start 10 s in the past
};

// The wardrobe window (pet/wardrobe_window).
struct WardrobeState {
  std::atomic<bool> open{false};
  std::atomic<bool> closing{false};
  std::atomic<std::uint64_t> generation{0};
  std::mutex shown_lock;
  Instant shown_at;  // starts 10 s in the past
};

// The pet window: dragging, pinning beside the companion, and the peeking head at a screen edge.
struct PetWindowState {
  std::atomic<bool> dismissed{false};
  std::atomic<bool> companion_pinned{false};
  std::atomic<bool> dragging{false};
  // When the pet page last said its cat is deep asleep (its trim call), monotonic ms; 0: not since
  // start. With no input after it, nothing the page draws follows the pointer.
  std::atomic<std::uint64_t> page_rested_ms{0};
  std::mutex peek_lock;
  std::string peek_preview = "none";
  std::string peek_edge = "none";
};

// The banners drawn over the pet window, which widen its hit area.
struct BannerState {
  std::atomic<bool> update_open{false};
  std::atomic<std::uint32_t> update_height{54};
  std::atomic<bool> headroom_open{false};
};

// What holds the cat in place: a treat being fed, fishing, the pause guard.
struct ActivityState {
  std::atomic<bool> treat_active{false};
  std::atomic<bool> fishing_active{false};
  std::atomic<bool> pause_guard{false};
};

// The agent side: whether the agent server is on, and the live window while it is being built.
struct AgentState {
  explicit AgentState(bool mcp_enabled) : mcp_switch(mcp_enabled) {}
  std::atomic<bool> mcp_switch;
  std::atomic<bool> live_window_building{false};
};

struct WindowState {
  explicit WindowState(bool mcp_enabled);

  MenuState menu;
  WardrobeState wardrobe;
  PetWindowState pet;
  BannerState banners;
  ActivityState activities;
  AgentState agent;
};
}  // namespace pimbrel::pet
