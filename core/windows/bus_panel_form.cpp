// The main window's bus statistics panel (IXXAT VCI V2 adapters only): bus
// load, error frames, transmit and receive rates and four status lamps,
// refreshed every 200 ms.

#include <QColor>
#include <QLabel>
#include <QProgressBar>
#include <QString>

#include "core/windows/bus_panel.h"
#include "core/can/frame_log.h"
#include "core/can/front_end.h"
#include "core/windows/main_form.h"
#include "foundation/config_file.h"

namespace {

constexpr std::uint8_t kIxxatV2 = static_cast<std::uint8_t>(AdapterKind::IxxatV2);

// A lamp label: its colour, lit or dark. The colour name stays readable as
// the label's "lampColor" property.
void SetLamp(QLabel* lamp, const char* colorName, bool lit) {
  QColor color(QString::fromLatin1(colorName));
  if (!lit) color = color.darker(250);
  const QString style =
      QStringLiteral("QLabel { background-color: %1; color: black; border: 1px solid gray; }").arg(color.name());
  // A style sheet re-polishes and repaints the lamp even when it is the same:
  // the 200 ms refresh sets it only when the lamp changes.
  if (lamp->styleSheet() != style) lamp->setStyleSheet(style);
  lamp->setProperty("lampColor", QString::fromLatin1(colorName));
  lamp->setProperty("lampLit", lit);
}

QLabel* LampOf(TMainForm* form, const char* name) { return form->findChild<QLabel*>(QString::fromLatin1(name)); }

}  // namespace

void TMainForm::InfoBus(bool enable) {
  const auto kind = static_cast<std::uint8_t>(CanFrontEnd::CurrentAdapterKind.load());
  if (kind != 0) BusPanelAdapterKind = kind;
  if (BusPanelAdapterKind != kIxxatV2) {
    PanelIxxat->setVisible(false);
    return;
  }
  PanelIxxat->setVisible(true);
  TimerInfoBus->SetEnabled(enable);
  for (const buspanel::Lamp& lamp : buspanel::kLamps)
    if (QLabel* label = LampOf(this, lamp.name)) SetLamp(label, enable ? "green" : "yellow", enable);
}

void TMainForm::TimerInfoBusTimer() {
  const bool ixxatV2Open = Config.DeviceIndex == 0 && CanFrontEnd::AdapterOpen.load() != 0 &&
                           CanFrontEnd::CurrentAdapterKind.load() == AdapterKind::IxxatV2;
  if (!ixxatV2Open) {
    TimerInfoBus->SetEnabled(false);
    return;
  }
  std::uint8_t load = 0;
  std::uint8_t status = 0;
  std::uint32_t errorFrames = 0;
  CanFrontEnd::ReadBusStatus(load, status, errorFrames);

  CGaugeBusLoad->setValue(load);
  Lerror_tot->setText(QString::number(errorFrames));
  ErrorFrameRate = buspanel::NextErrorFrameRate(ErrorFrameRate, LastErrorFrames, errorFrames);
  LastErrorFrames = errorFrames;
  Lerr_per_s->setText(QString::number(ErrorFrameRate));

  // Read and reset in one step, so no bit counted meanwhile is lost.
  LspeedTX->setText(QString::fromStdString(buspanel::SpeedText(CanFrontEnd::TxBitCount.exchange(0.0))));
  LspeedRX->setText(QString::fromStdString(buspanel::SpeedText(RxBitCount.exchange(0.0))));

  for (const buspanel::Lamp& lamp : buspanel::kLamps)
    if (QLabel* label = LampOf(this, lamp.name)) SetLamp(label, (status & lamp.bit) ? "red" : "green", true);
}
