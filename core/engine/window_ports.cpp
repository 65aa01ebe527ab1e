/*
 * Holds one registered port per window kind and, for each kind, a do-nothing base-class instance
 * to fall back on. The Set functions store a raw pointer without taking ownership, so a window has
 * to pass null before its port object is destroyed. Every getter goes through Or at each call, so
 * the engine needs no null checks and sees a registration or removal on its next call.
 */
#include "core/engine/window_ports.h"

namespace ports {

namespace {

// The ports the engine talks to while a window has none registered.
TesterPort g_noTester;
AlarmPort g_noAlarm;
AcceleratorPort g_noAccelerator;
RamPort g_noRam;
EepromPort g_noEeprom;
EepromRangePort g_noEepromRange;
PdoMapPort g_noPdoMap;
TuningPort g_noMotorAcq;
TuningPort g_noSensAcq;
TorqueMapPort g_noTorqueMap;
MotorDataPort g_noMotorData;

// Null while no window has registered; plain pointers with no locking, so they are set and read on
// the same thread.
TesterPort* g_tester = nullptr;
AlarmPort* g_alarm = nullptr;
AcceleratorPort* g_accelerator = nullptr;
RamPort* g_ram = nullptr;
EepromPort* g_eeprom = nullptr;
EepromRangePort* g_eepromRange = nullptr;
PdoMapPort* g_pdoMap = nullptr;
TuningPort* g_motorAcq = nullptr;
TuningPort* g_sensAcq = nullptr;
TorqueMapPort* g_torqueMap = nullptr;
MotorDataPort* g_motorData = nullptr;

// Returns the registered port when there is one, else the fallback, whose virtual defaults do
// nothing and answer nullopt or false.
template <typename T>
T& Or(T* port, T& none) {
  return port ? *port : none;
}

}  // namespace

void SetTesterPort(TesterPort* port) { g_tester = port; }
void SetAlarmPort(AlarmPort* port) { g_alarm = port; }
void SetAcceleratorPort(AcceleratorPort* port) { g_accelerator = port; }
void SetRamPort(RamPort* port) { g_ram = port; }
void SetEepromPort(EepromPort* port) { g_eeprom = port; }
void SetEepromRangePort(EepromRangePort* port) { g_eepromRange = port; }
void SetPdoMapPort(PdoMapPort* port) { g_pdoMap = port; }
void SetMotorAcqPort(TuningPort* port) { g_motorAcq = port; }
void SetSensAcqPort(TuningPort* port) { g_sensAcq = port; }
void SetTorqueMapPort(TorqueMapPort* port) { g_torqueMap = port; }
void SetMotorDataPort(MotorDataPort* port) { g_motorData = port; }

// The reference points at the window's own object when one is registered; calling the getter each
// time avoids holding it past the window's removal.
TesterPort& Tester() { return Or(g_tester, g_noTester); }
AlarmPort& Alarm() { return Or(g_alarm, g_noAlarm); }
AcceleratorPort& Accelerator() { return Or(g_accelerator, g_noAccelerator); }
RamPort& Ram() { return Or(g_ram, g_noRam); }
EepromPort& Eeprom() { return Or(g_eeprom, g_noEeprom); }
EepromRangePort& EepromRange() { return Or(g_eepromRange, g_noEepromRange); }
PdoMapPort& PdoMap() { return Or(g_pdoMap, g_noPdoMap); }
TuningPort& MotorAcq() { return Or(g_motorAcq, g_noMotorAcq); }
TuningPort& SensAcq() { return Or(g_sensAcq, g_noSensAcq); }
TorqueMapPort& TorqueMap() { return Or(g_torqueMap, g_noTorqueMap); }
MotorDataPort& MotorData() { return Or(g_motorData, g_noMotorData); }

// Only the pointers are reset; the fallback instances have no data members to clear.
void ClearPortsForTesting() {
  g_tester = nullptr;
  g_alarm = nullptr;
  g_accelerator = nullptr;
  g_ram = nullptr;
  g_eeprom = nullptr;
  g_eepromRange = nullptr;
  g_pdoMap = nullptr;
  g_motorAcq = nullptr;
  g_sensAcq = nullptr;
  g_torqueMap = nullptr;
  g_motorData = nullptr;
}

}  // namespace ports
