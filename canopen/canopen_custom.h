#pragma once
// The custom module panel: reads a module description file and fills the
// test panel's group boxes with generated controls bound to the module's
// bit fields; packs the transmit sections for the panel's senders and shows
// what the receive sections get. The window itself is never shown.
// Received frames are only counted and queued on the receive thread; the
// user-interface thread decodes them.

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

#include "canopen/module_description.h"
#include "canopen/module_receive_queue.h"
#include "core/can/can_types.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;
class TFCanOpen;
namespace ui {
class AnalogMeter;
class Scope;
class Wheel;
}  // namespace ui

class TFCanOpenCustom : public QWidget {
 public:
  explicit TFCanOpenCustom(QWidget* parent = nullptr);
  ~TFCanOpenCustom() override;

  // The controls generated for one component (none for an E2E row).
  struct Controls {
    QLabel* caption = nullptr;
    QLabel* value = nullptr;
    ui::Wheel* wheel = nullptr;
    QCheckBox* check = nullptr;
    QSpinBox* edit = nullptr;
    QPushButton* button = nullptr;
    QToolButton* minus = nullptr;
    QToolButton* plus = nullptr;
    ui::AnalogMeter* meter = nullptr;
    ui::Scope* scope = nullptr;
  };

  // Asks for a module file and builds it into `panel`; a cancelled dialog
  // changes nothing. False when the load stopped at a refused row (the
  // sections before it are built; the panel keeps its layout).
  bool BloadFileClick(TFCanOpen* panel);
  // Builds the module of `file` into `panel`; false as above.
  bool LoadFile(TFCanOpen* panel, const std::filesystem::path& file);

  std::uint32_t GetEnabledPdo() const { return module_.GetEnabledPdo(); }
  void ResetEnabledPdo();
  std::uint32_t GetPdoTransmit(int section) const { return module_.GetPdoTransmit(section); }
  // The transmit section's frame from its controls' values; shows the
  // stuffing bits and frame counters it moved.
  bool GetBufferPdo(int section, CanFrame& frame);
  // Shows the stuffing bits and frame counters a packing of `section` moved.
  void ShowPacked(int section);
  ModuleDescription* Module() { return &module_; }

  // Receive thread: counts and queues the frames of the loaded receive sections.
  static void Receive(const CanFrame& frame);
  // User-interface thread: decodes what was queued into the controls.
  void ShowReceived();
  std::uint64_t FramesCounted(int section) const;
  // Frames counted but not decoded: a queue overflowed before the
  // user-interface thread came.
  std::uint64_t FramesSkipped(int section) const;

  const Controls& ControlsOf(int section, int component) const {
    return controls_[static_cast<std::size_t>(section)][static_cast<std::size_t>(component)];
  }
  int ControlCount(int section) const { return static_cast<int>(controls_[static_cast<std::size_t>(section)].size()); }

 private:
  void DestroyControls();
  void FillGroupBox(TFCanOpen* panel, int section, QGroupBox* box);
  void ShowValue(const ShownValue& value);

  ModuleDescription module_;
  std::array<std::vector<Controls>, kModuleSections> controls_;
  std::vector<QPointer<QWidget>> generated_;
};

inline TFCanOpenCustom* FCanOpenCustom = nullptr;
