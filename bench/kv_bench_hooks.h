#pragma once
// What the bench windows need from other folders, installed by the wiring:
// the sensor teaching window, the change-wheel dialog and the desktop's
// program for the exported workbook. A hook left empty does nothing.

#include <filesystem>
#include <functional>

namespace ui {
class Wheel;
}

struct KvBenchHooks {
  // Shows the sensor teaching window (its request bit is set by the bench).
  std::function<void()> ShowSensorTeaching;
  // Shows the change-wheel dialog with `wheel` as its target.
  std::function<void(ui::Wheel* wheel)> ChangeWheel;
  // Opens a file with the desktop's program; false when nothing opened it.
  // Empty: the desktop services.
  std::function<bool(const std::filesystem::path& file)> OpenDocument;
};
KvBenchHooks& KvBenchWindowHooks();
