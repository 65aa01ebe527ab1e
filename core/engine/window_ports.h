#pragma once
// What the connection engine calls in the windows it serves: one port per
// window, named after the window's own operations. A window registers its
// port when it is created and takes it out when it goes; until then the
// engine talks to a port that does nothing (and answers "none", "hidden",
// "failed"). Every call comes on the user-interface thread, from the engine's
// tick. Qt-free.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace ports {

// The tester window (TTestForm).
class TesterPort {
 public:
  virtual ~TesterPort() = default;
  // The position in TesterList of the item shown in slot 0-13, or none.
  virtual std::optional<std::int32_t> GetSlotItem(int /*slot*/) { return std::nullopt; }
  // The slot's item has a new value (ValueText and NumberText formatted).
  virtual void UpdateTesterSlot(int /*slot*/) {}
  // The list is complete: fill Test1Grid from TesterList.
  virtual void FillTesterItemList() {}
  // RecLabel: the item name while the list is read; hidden when done.
  virtual void RecLabel(const std::string& /*text*/, bool /*visible*/) {}
  // ProgressRecTest: position of maximum; hidden when done.
  virtual void ProgressRecTest(int /*position*/, int /*maximum*/, bool /*visible*/) {}
  // Test1Grid and TestPrn enabled (live values start).
  virtual void EnableLiveValues(bool /*enabled*/) {}
};

// The alarm logbook window (TAlarmForm).
class AlarmPort {
 public:
  virtual ~AlarmPort() = default;
  // Every cell of LogGrid below the header row emptied.
  virtual void AzzeraTabella() {}
  // Row `row` (1-based entry number) of LogGrid: entry number, name,
  // repetitions, temperature, hour; five empty cells for an empty entry.
  virtual void WriteLogRow(int /*row*/, const std::array<std::string, 5>& /*cells*/) {}
  // UpButton and ClrButton enabled.
  virtual void EnableLogButtons(bool /*enabled*/) {}
};

// Which meter of the accelerator window a limit goes to.
enum class VaccDirection : std::uint8_t { Forward, Backward };
enum class VaccBound : std::uint8_t { Minimum, Maximum };

// The accelerator range window (TPVaccForm).
class AcceleratorPort {
 public:
  virtual ~AcceleratorPort() = default;
  // NotAv shows the "not available" text.
  virtual void NotAv(const std::string& /*text*/) {}
  // AcVacc and SvVacc enabled.
  virtual void EnableAcquireSave(bool /*enabled*/) {}
  // One limit on its meter, whose full scale is `scale`.
  virtual void ScriviEstremi(std::uint8_t /*value*/, std::uint8_t /*scale*/, VaccDirection, VaccBound) {}
  // AcVacc alone and SvVacc alone enabled (the remote protocol's steps).
  virtual void EnableAcVacc(bool /*enabled*/) {}
  virtual void EnableSvVacc(bool /*enabled*/) {}
};

// The motor data window (TMDataForm).
class MotorDataPort {
 public:
  virtual ~MotorDataPort() = default;
  // MDataEdit shows the motor value (empty text: emptied).
  virtual void MDataEdit(const std::string& /*text*/) {}
  // MDLabel shows a status text.
  virtual void MDLabel(const std::string& /*text*/) {}
  virtual void EnableInButton(bool /*enabled*/) {}
  virtual void EnableSaButton(bool /*enabled*/) {}
};

// The RAM cell window (TRamForm).
class RamPort {
 public:
  virtual ~RamPort() = default;
  // Both RamCellValue words shown.
  virtual void AggiornaCellaRam() {}
  // Address edits editable, their spins and both write buttons enabled.
  virtual void EnableRamEditing(bool /*enabled*/) {}
};

// The EEPROM cell window (TE2pForm).
class EepromPort {
 public:
  virtual ~EepromPort() = default;
  // EepCellValue shown.
  virtual void AggiornaCellaEep() {}
  // Address edit and spin, Start Write, Stop Write, Clear EEPROM, EEp Range enabled.
  virtual void EnableEepromEditing(bool /*enabled*/) {}
};

// The EEPROM range window (TEEpSaveR).
class EepromRangePort {
 public:
  virtual ~EepromRangePort() = default;
  // One line of the range file; false when it could not be written.
  virtual bool WriteEepromRangeLine(std::uint16_t /*address*/, std::uint16_t /*value*/) { return false; }
  // CProgbarEEpDW at `done` of `cells`.
  virtual void RangeProgress(int /*done*/, int /*cells*/) {}
  // The file closed and the gauge hidden.
  virtual void CloseEepromRangeFile() {}
  // Bsave enabled.
  virtual void EnableBsave(bool /*enabled*/) {}
};

// The PDO mapping window (TFrmPDOMap).
class PdoMapPort {
 public:
  virtual ~PdoMapPort() = default;
  virtual bool Visible() { return false; }
  // ProgressPdo at `position` of `maximum`.
  virtual void ProgressPdo(int /*position*/, int /*maximum*/) {}
  // TesterList listed in TestGrid; the window then asks for the TPDO table.
  virtual void ShowObjectList() {}
  // The grids redrawn from DevicePdoList.
  virtual void RefreshDevicePdos() {}
  // DevicePdoList[pdo] now holds the written PDO: its row redrawn.
  virtual void CommitWrittenPdo(int /*pdo*/) {}
  // The window's edits undone (copied back from DevicePdoList); `byEngine`
  // marks the undo as the engine's (UndoByEngine: the controller refused).
  virtual void cmdUndoClick(bool /*byEngine*/) {}
  // The window's tables cleared; it asks for the TPDO table again.
  virtual void ReloadPdos() {}
  // The last received values of DevicePdoList[pdo] shown.
  virtual void ShowPdoValues(int /*pdo*/) {}
  // Tables and grids emptied, editing off, PdoListRead cleared.
  virtual void ClearPdoWindow() {}
};

// The three tuning windows (TFMotorAcq, TFSensAcq, TFTorqueMap).
class TuningPort {
 public:
  virtual ~TuningPort() = default;
  // One cycle: the window sends at most one request of its own. `negative`
  // is ReplyNegative (0 or 1 for the motor and sensor windows).
  virtual void Trasmission(std::uint8_t /*negative*/) {}
  // "NO COMUNICATION" shown and latched.
  virtual void NoComunication() {}
};

class TorqueMapPort : public TuningPort {
 public:
  // An alarm poll stood in for a cycle.
  virtual void KeepAliveSeen() {}
  // The operation was taken: chart, grid and link counter start again.
  virtual void ReinitRequest() {}
};

// The registered ports (null takes a port out). The getters never return null.
void SetTesterPort(TesterPort* port);
void SetAlarmPort(AlarmPort* port);
void SetAcceleratorPort(AcceleratorPort* port);
void SetRamPort(RamPort* port);
void SetEepromPort(EepromPort* port);
void SetEepromRangePort(EepromRangePort* port);
void SetPdoMapPort(PdoMapPort* port);
void SetMotorAcqPort(TuningPort* port);
void SetSensAcqPort(TuningPort* port);
void SetTorqueMapPort(TorqueMapPort* port);
void SetMotorDataPort(MotorDataPort* port);

TesterPort& Tester();
AlarmPort& Alarm();
AcceleratorPort& Accelerator();
RamPort& Ram();
EepromPort& Eeprom();
EepromRangePort& EepromRange();
PdoMapPort& PdoMap();
TuningPort& MotorAcq();
TuningPort& SensAcq();
TorqueMapPort& TorqueMap();
MotorDataPort& MotorData();

// Every port taken out (tests).
void ClearPortsForTesting();

}  // namespace ports
