/*
 * Runs the back-to-back endurance test as a state machine that TimerSchedulerTimer drives once per
 * 100 ms tick. Button clicks only store a command, and the next tick turns it into a state before
 * that state's Run method executes. INIT reads the grid into the four cycle rows and picks the
 * first usable one. START announces both nodes to the panel and marks the four PDO slots active,
 * and the running states ramp, brake and count cycles row by row. Received frames fill the
 * controllers' atomic values through UpdateDataControlFromCan and clear the missing-PDO counters
 * that CheckControlAlarm advances on each tick, while GetTxPdo builds outgoing frames from the
 * drives' set-points and limits.
 */
#include "bench/btb_model.h"

#include <cstdlib>

#include "foundation/numbers.h"

namespace bench {

namespace {

// Counts down in CheckControlAlarm while the state is RunningStart; at 100 ms per tick, 200 ticks
// give the 20 s named in the transition alarm.
constexpr std::uint8_t kTransitionTicks = 200;

// Reads bytes at and at+1 low byte first, so bytes 0x34 then 0x12 give 0x1234.
std::uint16_t Le16(const CanFrame& frame, int at) {
  return static_cast<std::uint16_t>(frame.data[at] | (frame.data[at + 1] << 8));
}

// Writes only the low 16 bits of value, low byte first; higher bits are dropped.
void PutLe16(CanFrame& frame, int at, std::uint32_t value) {
  frame.data[at] = static_cast<std::uint8_t>(value & 0xFF);
  frame.data[at + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

// Scales a percentage to a limit byte by integer division: 20 gives 51, 1 gives 2 and 100 gives
// 255.
std::int32_t BrakeLimit(std::int32_t percent) { return percent * 255 / 100; }

}  // namespace

std::optional<std::int32_t> ParseBtbInt(std::string_view text) { return foundation::ParseFileInt(text); }

// Accepts only 1-127; a text that is not an integer and a number out of range both give nullopt,
// so the caller keeps the old node.
std::optional<std::int32_t> ParseBtbNode(std::string_view text) {
  const auto value = ParseBtbInt(text);
  if (!value || *value < 1 || *value > 127) return std::nullopt;
  return value;
}

// Worked example: 37234 ticks give hours 1, minutes 37234/600-60 = 2 and seconds 3723%60 = 3, so
// the text is "1:2:3". Minutes are total minutes less the whole hours, so they stay below 60.
std::string BtbWorkTimeText(std::uint32_t ticks) {
  const std::uint32_t hours = ticks / 36000;
  const std::uint32_t minutes = ticks / 600 - 60 * hours;
  const std::uint32_t seconds = (ticks / 10) % 60;
  return std::to_string(hours) + ":" + std::to_string(minutes) + ":" + std::to_string(seconds);
}

// BstopClick leaves a Stop command, so the first tick runs RunStop and settles in Idle with the
// buttons set; currentRow -1 means no row has been chosen.
BtbScheduler::BtbScheduler() {
  for (int row = 0; row < 4; ++row) grid.cells[row][0] = "Cycle " + std::to_string(row);
  BstopClick();
  InitDataConfig();
  currentRow = -1;
  canDebugArmed = 0;
  canDebugTrigger = 0;
}

// Rows alternate their master flag: rows 0 and 2 get 0 and mark C2, and rows 1 and 3 get 1 and
// mark C1. The grid text mirrors each default row, so ReadGrid reads the same values back, and
// column 2 stays empty because the radios stand there.
void BtbScheduler::InitDataConfig() {
  controllers[0].node = 1;
  controllers[1].node = 8;
  controllers[0].lifeTime = 1000;
  controllers[1].lifeTime = 1000;
  settings = BtbSettings{};
  for (int i = 0; i < 4; ++i) {
    BtbCycleRow row;
    row.masterFlag = i & 1;
    rows[i] = row;
    auto& cells = grid.cells[i];
    cells[1] = std::to_string(row.speed);
    cells[2].clear();
    cells[3] = std::to_string(row.brakeCurrentTon);
    cells[4] = std::to_string(row.brakeCurrentToff);
    cells[5] = std::to_string(row.tonSeconds);
    cells[6] = std::to_string(row.toffSeconds);
    cells[7] = std::to_string(row.cycles);
    grid.mark[i] = row.masterFlag == 1 ? MasterMark::C1 : MasterMark::C2;
  }
}

// Clears only the values received from CAN; node and lifeTime are kept, so a new start sees none
// of the last run's faults or temperatures until fresh frames arrive.
void BtbScheduler::ResetDataControlFromCan() {
  for (auto& c : controllers) {
    c.emergencyCode = 0;
    c.emergencyCodeUs = 0;
    c.warning = 0;
    c.motorTemperature = 0;
    c.temperature = 0;
    c.current = 0;
    c.speed = 0;
  }
}

// The state changes only on the next TimerSchedulerTimer tick; this call just stores the command
// and arms the timer.
void BtbScheduler::BstartClick() {
  ResetDataControlFromCan();
  startEnabled = false;
  command = BtbSchedulerCommand::Start;
  timerEnabled = true;
}

void BtbScheduler::BstopClick() {
  stopEnabled = false;
  command = BtbSchedulerCommand::Stop;
}

void BtbScheduler::BpauseClick() { command = BtbSchedulerCommand::Pause; }

// Maps an edit name to the integer it edits. Names not listed give nullptr, the node edits
// included, which EditChange and EditText handle before they reach here.
std::int32_t* BtbScheduler::SettingField(std::string_view edit) {
  if (edit == "Elifetime1") return &controllers[0].lifeTime;
  if (edit == "Elifetime2") return &controllers[1].lifeTime;
  if (edit == "Etempmot_stop") return &settings.motorTemperatureStop;
  if (edit == "Etempmot_restart") return &settings.motorTemperatureRestart;
  if (edit == "Etemp_stop") return &settings.temperatureStop;
  if (edit == "Etemp_restart") return &settings.temperatureRestart;
  if (edit == "Etimesleep_after_min") return &settings.sleepAfterMinutes;
  if (edit == "Etimesleep") return &settings.sleepSeconds;
  return nullptr;
}

// Node edits go through ParseBtbNode and are narrowed to a byte only after the 1-127 check. Other
// edits need a known name and an integer text. On any failure the field keeps its old value.
bool BtbScheduler::EditChange(std::string_view edit, std::string_view text) {
  if (edit == "Enode1" || edit == "Enode2") {
    const auto node = ParseBtbNode(text);
    if (!node) return false;
    controllers[edit == "Enode1" ? 0 : 1].node = static_cast<std::uint8_t>(*node);
    return true;
  }
  std::int32_t* field = SettingField(edit);
  const auto value = ParseBtbInt(text);
  if (field == nullptr || !value) return false;
  *field = *value;
  return true;
}

std::string BtbScheduler::EditText(std::string_view edit) const {
  if (edit == "Enode1") return std::to_string(controllers[0].node);
  if (edit == "Enode2") return std::to_string(controllers[1].node);
  // SettingField only returns an address; the const_cast lets this const reader reuse it, and the
  // field is only read.
  std::int32_t* field = const_cast<BtbScheduler*>(this)->SettingField(edit);
  return field != nullptr ? std::to_string(*field) : std::string();
}

// Each row's six numeric columns are parsed before anything is written to that row, so a bad cell
// leaves its row untouched, though earlier rows are already replaced. Any radio mark other than
// C2, None included, gives master flag 1.
bool BtbScheduler::ReadGrid() {
  static constexpr int kColumns[] = {1, 3, 4, 5, 6, 7};
  for (int i = 0; i < 4; ++i) {
    std::int32_t values[8] = {};
    for (int column : kColumns) {
      const auto value = ParseBtbInt(grid.cells[i][column]);
      if (!value) return false;
      values[column] = *value;
    }
    auto& row = rows[i];
    row.speed = values[1];
    row.masterFlag = grid.mark[i] != MasterMark::C2 ? 1 : 0;
    row.brakeCurrentTon = values[3];
    row.brakeCurrentToff = values[4];
    row.tonSeconds = values[5];
    row.toffSeconds = values[6];
    row.cycles = values[7];
  }
  return true;
}

// Tries up to five rows after currentRow, wrapping at 4. From -1 it scans rows 0-3. From a chosen
// row it checks the other three and then that row again, so a single usable row is picked again.
// currentRow changes only on success.
bool BtbScheduler::GetNextCycle() {
  int row = currentRow;
  for (int step = 0; step < 5; ++step) {
    row = (row + 1) % 4;
    if (rows[row].Usable()) {
      currentRow = row;
      return true;
    }
  }
  return false;
}

// The transition counter runs only in RunningStart and is refilled in every other state, so each
// ramp gets its own 20 s. Each call counts one more tick without PDOs for each drive; a PDO1 gap
// of 6 ticks or a PDO2 gap of 21 ticks raises an alarm. The first alarm found is returned, and
// controller 1 is checked before controller 2.
std::string BtbScheduler::CheckControlAlarm() {
  if (state == BtbState::RunningStart) {
    if (transitionTicks == 0) return "ALARM EXCEED 20s in TRANSITION STATE";
    --transitionTicks;
  } else {
    transitionTicks = kTransitionTicks;
  }
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i + 1);
    const auto& c = controllers[i];
    auto& d = drives[i];
    const std::int32_t pdo1 = ++d.missingPdo1Ticks;
    const std::int32_t pdo2 = ++d.missingPdo2Ticks;
    if (pdo1 > 5) return "ALARM NO CANMSG PDO1 CONTROLLER" + n;
    if (pdo2 > 20) return "ALARM NO CANMSG PDO2 CONTROLLER" + n;
    if (c.emergencyCode != 0) return "ALARM EMGY UM CONTROLLER" + n;
    if (c.emergencyCodeUs != 0) return "ALARM EMGY US CONTROLLER" + n;
  }
  return {};
}

// Checks the stop thresholds; RunPause resumes only at or below the separate restart thresholds.
std::string BtbScheduler::CheckControlPause() const {
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    const auto& c = controllers[i];
    if (c.motorTemperature >= settings.motorTemperatureStop) return "PAUSE MOTOR TEMPERATURE CONTROLLER" + n;
    if (c.temperature >= settings.temperatureStop) return "PAUSE TEMPERATURE CONTROLLER" + n;
    if (c.warning != 0) return "PAUSE WARNING " + std::to_string(c.warning.load()) + " CONTROLLER" + n;
  }
  return {};
}

// An alarm stops the test; it also fires an armed CAN-debug capture so the
// frames after the fault are kept.
bool BtbScheduler::AlarmStops() {
  std::string alarm = CheckControlAlarm();
  if (alarm.empty()) return false;
  alarmText = std::move(alarm);
  canDebugTrigger = 1;
  state = BtbState::Stop;
  return true;
}

// The panel callbacks are optional; without sendMsg the message is dropped.
void BtbScheduler::SendToPanel(int kind, int value) {
  if (panel.sendMsg) panel.sendMsg(kind, value);
}

// Clears every counter of the run, so the row search starts again from row 0. A grid error takes
// precedence over the "null time" text; either one sends the next tick to Stop, and otherwise the
// next tick goes to Start.
void BtbScheduler::RunInit() {
  status = "INIT";
  statusRed = false;
  alarmText.clear();
  pauseText.clear();
  canDebugTrigger = 0;
  if (!ReadGrid()) alarmText = "Error on  Grid's values";
  for (auto& d : drives) {
    d.missingPdo1Ticks = 0;
    d.missingPdo2Ticks = 0;
  }
  rowWorkTicks = 0;
  totalWorkTicks = 0;
  steadyTicks = 0;
  sleepPeriodTicks = 0;
  // A new run never inherits the counts of a run stopped mid-phase.
  cyclesDone = 0;
  phaseTicks = 0;
  sleepRemainingTicks = 0;
  transitionTicks = kTransitionTicks;
  currentRow = -1;
  if (!GetNextCycle() && alarmText.empty()) alarmText = "DataGrid's values null time";
  state = alarmText.empty() ? BtbState::Start : BtbState::Stop;
}

void BtbScheduler::RunStart() {
  for (const auto& c : controllers) {
    if (panel.setNodeTag) panel.setNodeTag(c.node);
    // lifeTime is divided by 32 before sending, so 1000 gives 31.
    SendToPanel(3, c.lifeTime / 32);
    SendToPanel(4, c.lifeTime / 32);
  }
  SendToPanel(0, 1);
  for (int slot = 0; slot < 4; ++slot) {
    btbPdoActive[slot] = 1;
    if (panel.setRunning) panel.setRunning(slot, true);
  }
  state = BtbState::RunningStart;
}

// The alarm text follows "STOP", so a plain stop shows "STOP " with nothing after it. The tick
// then returns to Idle, halts the timer and releases all four PDO slots.
void BtbScheduler::RunStop() {
  status = "STOP " + alarmText;
  statusRed = true;
  state = BtbState::Idle;
  timerEnabled = false;
  SendToPanel(0, 128);
  for (int slot = 0; slot < 4; ++slot) {
    btbPdoActive[slot] = 0;
    if (panel.setRunning) panel.setRunning(slot, false);
  }
  startEnabled = true;
  stopEnabled = false;
}

// Both set-points stay at zero while the user pause lasts; the state holds until Start resumes at
// RunningStart or an alarm stops the test.
void BtbScheduler::RunPauseUser() {
  status = "PAUSE USER";
  statusRed = false;
  drives[0].speedSetPoint = 0;
  drives[1].speedSetPoint = 0;
  steadyTicks = 0;
  startEnabled = true;
  stopEnabled = false;
  pauseEnabled = false;
  AlarmStops();
}

// During a sleep countdown the status shows the seconds left, so 600 ticks show "IDLE TIME 60".
// The test resumes at RunningStart only when the countdown is over and both controllers are at or
// below both restart temperatures with no warning.
void BtbScheduler::RunPause() {
  statusRed = false;
  if (sleepRemainingTicks > 0) {
    status = pauseText + std::to_string(sleepRemainingTicks / 10);
    --sleepRemainingTicks;
  } else {
    status = pauseText;
  }
  drives[0].speedSetPoint = 0;
  drives[1].speedSetPoint = 0;
  steadyTicks = 0;
  bool clear = sleepRemainingTicks == 0;
  for (const auto& c : controllers) {
    clear = clear && c.temperature <= settings.temperatureRestart &&
            c.motorTemperature <= settings.motorTemperatureRestart && c.warning == 0;
  }
  if (clear) state = BtbState::RunningStart;
  // Alarms are still checked while paused, and a stop found here overrides the resume chosen
  // above.
  AlarmStops();
}

// The master flag picks the turning drive: flag 1 drives controller 1 and brakes with controller
// 0, and any other flag does the reverse. The set-point is row speed times 10 in 0.1 Hz, so speed
// 50 gives 500.
void BtbScheduler::RunRunning() {
  stopEnabled = true;
  pauseEnabled = true;
  statusRed = false;
  const BtbCycleRow& row = rows[currentRow];
  drivenIndex = row.masterFlag == 1 ? 1 : 0;
  const int braking = 1 - drivenIndex;
  auto& driven = drives[drivenIndex];
  auto& brake = drives[braking];
  driven.speedSetPoint = row.speed * 10;
  brake.speedSetPoint = 1;
  driven.limitByte1 = 255;
  driven.limitByte2 = 255;
  const std::string rowText = std::to_string(currentRow);

  switch (state) {
    case BtbState::RunningStart: {
      status = "RUNNING START CYCLE:" + rowText + ":0";
      brake.limitByte1 = 1;
      brake.limitByte2 = 1;
      // Reverse rows run too: the controller reports its speed signed.
      const int measured = std::abs(static_cast<std::int16_t>(controllers[drivenIndex].speed.load()));
      // A tick within 50 (5 Hz) of the set-point counts as steady. Once 30 steady ticks have been
      // counted before this one, the next steady tick moves the state to SteadyTon.
      if (std::abs(std::abs(driven.speedSetPoint) - measured) < 50) {
        const std::uint8_t before = steadyTicks++;
        if (before / 10 > 2) state = BtbState::SteadyTon;
      }
      break;
    }
    case BtbState::SteadyTon: {
      status = "RUNNING STEADY TON CYCLE:" + rowText + ":" + std::to_string(cyclesDone);
      brake.limitByte1 = BrakeLimit(row.brakeCurrentTon);
      brake.limitByte2 = brake.limitByte1;
      // The compare uses the count before the increment: with tonSeconds 10 the phase ends when
      // that count reaches 110, about 11.1 s after entry, and phaseTicks restarts for the Toff
      // phase.
      const std::uint32_t before = phaseTicks++;
      if (before / 10 > static_cast<std::uint32_t>(row.tonSeconds)) {
        phaseTicks = 0;
        state = BtbState::SteadyToff;
      }
      break;
    }
    // Only SteadyToff reaches this case, since RunRunning runs for the three running states alone.
    // At the end of Toff one cycle is counted. The row repeats until it reaches its cycles count,
    // then the next usable row starts with fresh counters, and with no usable row left the test
    // stops.
    default: {
      status = "RUNNING STEADY TOFF CYCLE:" + rowText + ":" + std::to_string(cyclesDone);
      brake.limitByte1 = BrakeLimit(row.brakeCurrentToff);
      brake.limitByte2 = brake.limitByte1;
      const std::uint32_t before = phaseTicks++;
      if (before / 10 > static_cast<std::uint32_t>(row.toffSeconds)) {
        phaseTicks = 0;
        ++cyclesDone;
        if (cyclesDone < static_cast<std::uint32_t>(row.cycles)) {
          state = BtbState::SteadyTon;
        } else if (GetNextCycle()) {
          cyclesDone = 0;
          steadyTicks = 0;
          rowWorkTicks = 0;
          state = BtbState::RunningStart;
        } else {
          alarmText = "DataGrid's values null time";
          state = BtbState::Stop;
        }
      }
      break;
    }
  }

  ++rowWorkTicks;
  ++totalWorkTicks;
  ++sleepPeriodTicks;
  // workTime shows whole seconds of the current row; rowWorkTicks resets only when a new row
  // starts.
  workTime = std::to_string(rowWorkTicks / 10);
  totalWorkTime = BtbWorkTimeText(totalWorkTicks);

  // Checks run in order: alarm, then pause, then the idle sleep. With sleepAfterMinutes 60, 36000
  // running ticks start a sleep of sleepSeconds times 10 ticks, which is 600 for 60 s.
  if (AlarmStops()) return;
  std::string pause = CheckControlPause();
  if (!pause.empty()) {
    pauseText = std::move(pause);
    state = BtbState::Pause;
  } else if (static_cast<std::int64_t>(sleepPeriodTicks / 600) >= settings.sleepAfterMinutes) {
    sleepPeriodTicks = 0;
    sleepRemainingTicks = static_cast<std::uint32_t>(settings.sleepSeconds) * 10;
    pauseText = "IDLE TIME ";
    state = BtbState::Pause;
  }
}

// A command applies once and is then cleared, so a click between ticks is seen exactly once. Start
// resumes from PauseUser and goes through Init from any other state. Pause goes to PauseUser from
// a running state and to RunningStart from any other state.
void BtbScheduler::TimerSchedulerTimer() {
  switch (command) {
    case BtbSchedulerCommand::Stop:
      state = BtbState::Stop;
      break;
    case BtbSchedulerCommand::Start:
      state = state == BtbState::PauseUser ? BtbState::RunningStart : BtbState::Init;
      break;
    case BtbSchedulerCommand::Pause:
      state = (state == BtbState::RunningStart || state == BtbState::SteadyTon || state == BtbState::SteadyToff)
                  ? BtbState::PauseUser
                  : BtbState::RunningStart;
      break;
    case BtbSchedulerCommand::None:
      break;
  }
  command = BtbSchedulerCommand::None;

  // Each tick runs one state's method, and a state set inside it takes effect on the next tick, so
  // Init, Start and RunningStart follow on three ticks in a row.
  switch (state) {
    case BtbState::Idle:
      status = "IDLE";
      statusRed = false;
      return;
    case BtbState::Init:
      RunInit();
      return;
    case BtbState::Start:
      RunStart();
      return;
    case BtbState::Stop:
      RunStop();
      return;
    case BtbState::PauseUser:
      RunPauseUser();
      return;
    case BtbState::Pause:
      RunPause();
      return;
    case BtbState::RunningStart:
    case BtbState::SteadyTon:
    case BtbState::SteadyToff:
      if (currentRow < 0) {
        // Resumed without a chosen row (PAUSE pressed before any run).
        alarmText = "DataGrid's values null time";
        state = BtbState::Stop;
        return;
      }
      RunRunning();
      return;
  }
}

// Slots 0-1 serve controller 0 and slots 2-3 controller 1, with identifiers offset by the
// controller's node. Even slots carry the speed magnitude and a word whose direction bits follow
// the set-point's sign and whose top bit alternates on each call. Odd slots carry the two limit
// bytes.
bool BtbScheduler::GetTxPdo(int slot, CanFrame& frame) {
  if (slot < 0 || slot > 3) return false;
  const int index = slot / 2;
  const auto& c = controllers[index];
  const auto& d = drives[index];
  frame = CanFrame{};
  frame.length = 8;
  if (slot % 2 == 0) {
    frame.identifier = 0x200u + c.node;
    PutLe16(frame, 0, static_cast<std::uint32_t>(std::abs(d.speedSetPoint)));
    std::uint32_t word = 0x0007;
    if (d.speedSetPoint > 0) word += 0x0008;
    if (d.speedSetPoint < 0) word += 0x0010;
    if (rpdo1Toggle[index]) word += 0x8000;
    rpdo1Toggle[index] = !rpdo1Toggle[index];
    PutLe16(frame, 2, word);
  } else {
    frame.identifier = 0x300u + c.node;
    frame.data[0] = static_cast<std::uint8_t>(d.limitByte1);
    frame.data[1] = static_cast<std::uint8_t>(d.limitByte2);
  }
  return true;
}

// Frames are rejected while hidden, when their kind is nonzero, or when their identifier is above
// 0x7FF. Controller 0 is tried first, so if both controllers share a node it takes the match. PDO1
// and PDO2 frames clear that drive's missing counter. The motor temperature byte is offset by 40,
// and the controller temperature byte is read as signed.
int BtbScheduler::UpdateDataControlFromCan(const CanFrame& frame, bool visible) {
  if (!visible || frame.kind != 0 || frame.identifier > 0x7FF) return -1;
  for (int i = 0; i < 2; ++i) {
    auto& c = controllers[i];
    auto& d = drives[i];
    const std::uint32_t node = c.node;
    if (frame.identifier == 0x080 + node) {
      c.emergencyCode = frame.data[3];
    } else if (frame.identifier == 0x081 + node) {
      c.emergencyCodeUs = frame.data[3];
    } else if (frame.identifier == 0x180 + node) {
      d.missingPdo1Ticks = 0;
      c.speed = Le16(frame, 0);
      c.current = frame.data[7] >> 1;
    } else if (frame.identifier == 0x280 + node) {
      c.warning = Le16(frame, 0);
      c.motorTemperature = frame.data[2] - 40;
      c.temperature = static_cast<std::int8_t>(frame.data[3]);
      d.missingPdo2Ticks = 0;
    } else {
      continue;
    }
    return i;
  }
  return -1;
}

}  // namespace bench
