// The pet window's services on the fake desktop: one or two monitors, a real settings store in a
// temporary folder, and every event the services emit recorded.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "input/input_state.h"
#include "pet/bubble_headroom.h"
#include "pet/handover_stage.h"
#include "pet/services.h"
#include "platform/fake/fake_desktop.h"
#include "platform/fake/fake_monitors.h"
#include "settings/settings_file.h"
#include "pet/window_state.h"
#include "test_support.h"

namespace pet_test {
using pimbrel::platform::Rect;

struct Event {
  std::string label, name;
  pimbrel::Json payload;
};

class PetFixture : public test_support::TempDirTest {
protected:
  void SetUp() override {
    TempDirTest::SetUp();
    file = std::make_unique<pimbrel::settings::SettingsFile>(dir() / "settings.json");
    file->load();
    pimbrel::pet::SettingsAccess access{
        [this] { return file->current(); },
        [this](const std::function<void(pimbrel::settings::AppSettings&)>& change) { return file->update(change); },
        [this](const pimbrel::settings::AppSettings&) { ++broadcasts; }};
    pet = std::make_unique<pimbrel::pet::Services>(
        desk, monitors, state, access,
        [this](std::string_view label, std::string_view event, const pimbrel::Json& payload) {
          std::lock_guard lock(events_lock);
          events.push_back({std::string(label), std::string(event), payload});
        },
        input, headroom, stage);
  }
  void open_pet(Rect r, double scale = 1.0) {
    pimbrel::platform::WindowConfig c;
    c.label = "main";
    c.position = pimbrel::platform::Point{r.x, r.y};
    c.size_log = {r.w, r.h};
    ASSERT_TRUE(desk.open_window(c));
    desk.window("main").scale = scale;
  }
  Rect rect() { return desk.window("main").rect; }
  std::vector<Event> named(std::string_view name) {
    std::lock_guard lock(events_lock);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void change_settings(const std::function<void(pimbrel::settings::AppSettings&)>& f) { ASSERT_TRUE(file->update(f)); }

  pimbrel::fake::Desktop desk;
  pimbrel::fake::Monitors monitors;
  pimbrel::pet::WindowState state{false};
  pimbrel::input::SharedState input;
  pimbrel::pet::BubbleHeadroom headroom;
  pimbrel::pet::HandoverStage stage;
  std::unique_ptr<pimbrel::settings::SettingsFile> file;
  std::unique_ptr<pimbrel::pet::Services> pet;
  std::mutex events_lock;
  std::vector<Event> events;
  int broadcasts = 0;
};
}  // namespace pet_test
