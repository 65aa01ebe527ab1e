#pragma once
// The EEPROM range save: the window opens its file and asks the engine for
// the range; the engine reads cell after cell and hands each to the window,
// which writes it as a line of its own file (a save spans many ticks, so the
// file is not the shared output stream other writers reopen meanwhile).

#include <QDialog>
#include <cstdint>

#include "core/engine/window_ports.h"
#include "platform/os/whole_file.h"

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;

class TEEpSaveR : public QDialog, public ports::EepromRangePort {
 public:
  explicit TEEpSaveR(QWidget* parent = nullptr);
  ~TEEpSaveR() override;

  // ports::EepromRangePort
  bool WriteEepromRangeLine(std::uint16_t address, std::uint16_t value) override;
  void RangeProgress(int done, int cells) override;
  void CloseEepromRangeFile() override;
  void EnableBsave(bool enabled) override;

  void BsaveClick();
  void EstartChange();
  void EendChange();

  std::uint16_t RangeStart = 0;

  QLabel* Label6;
  QLineEdit* Estart;
  QLineEdit* Eend;
  QCheckBox* CWord;
  QProgressBar* CProgbarEEpDW;
  QAbstractButton* Bsave;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  os::WholeFileWriter file_;
  int linesWritten_ = 0;
  int linesExpected_ = 0;
};

inline TEEpSaveR* EEpSaveR = nullptr;
