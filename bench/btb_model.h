#pragma once
// The back-to-back endurance test without its window: the two controllers'
// received values, their drive set-points, the pause settings, the cycle
// table and the 100 ms scheduler with its alarm and pause checks. The window
// forwards its edits and buttons here and shows what the model holds; the
// CANopen panel reaches the test through GetTxPdo and BtbPdoActive. Qt-free.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/can/can_types.h"

namespace bench {

// Values of one controller; the received ones are written by the receive
// thread and read by the scheduler, hence atomic.
struct BtbController {
  std::uint8_t node = 1;
  std::atomic<std::uint32_t> emergencyCode{0};
  std::atomic<std::uint32_t> emergencyCodeUs{0};
  std::atomic<std::int32_t> warning{0};
  std::atomic<std::int32_t> motorTemperature{0};
  std::atomic<std::int8_t> temperature{0};
  std::atomic<std::int32_t> current{0};
  std::atomic<std::int32_t> speed{0};  // unsigned 16-bit as received, 0.1 Hz
  std::int32_t lifeTime = 1000;
};

struct BtbDrive {
  std::int32_t speedSetPoint = 0;  // 0.1 Hz
  std::int32_t limitByte1 = 0;
  std::int32_t limitByte2 = 0;
  std::atomic<std::int32_t> missingPdo1Ticks{0};
  std::atomic<std::int32_t> missingPdo2Ticks{0};
};

struct BtbSettings {
  std::int32_t motorTemperatureStop = 120;
  std::int32_t motorTemperatureRestart = 60;
  std::int32_t temperatureStop = 75;
  std::int32_t temperatureRestart = 45;
  std::int32_t sleepSeconds = 60;
  std::int32_t sleepAfterMinutes = 60;
};

struct BtbCycleRow {
  std::int32_t speed = 50;
  std::int32_t masterFlag = 0;
  std::int32_t brakeCurrentTon = 20;
  std::int32_t brakeCurrentToff = 1;
  std::int32_t tonSeconds = 10;
  std::int32_t toffSeconds = 5;
  std::int32_t cycles = 5;

  bool Usable() const { return cycles != 0 && tonSeconds + toffSeconds != 0; }
};

// Which radio of a row's "Master" cell is marked.
enum class MasterMark : std::uint8_t { None, C1, C2 };

// The grid as the user edits it: cell texts of columns 1-7 (column 2 unused,
// the radios stand there) and the radio mark. Read into the rows at INIT.
struct BtbCycleGrid {
  std::array<std::array<std::string, 8>, 4> cells;
  std::array<MasterMark, 4> mark{};
};

enum class BtbState : std::uint8_t {
  Idle = 0,
  Init = 1,
  SteadyToff = 2,
  SteadyTon = 3,
  RunningStart = 4,
  Stop = 5,
  PauseUser = 6,
  Pause = 7,
  Start = 8,
};

// Scheduler commands held until the next tick.
enum class BtbSchedulerCommand : std::uint8_t { None = 0, Start = 1, Stop = 2, Pause = 3 };

// What the test asks of the CANopen master panel.
struct BtbPanel {
  std::function<void(int node)> setNodeTag;                 // the panel's NodeId tag
  std::function<void(int kind, int value)> sendMsg;          // TFCanOpen::SendMsg
  std::function<void(int slot, bool running)> setRunning;   // sender thread of a slot
};

// Node edits and file tokens: an integer of 1-127, else nothing (as a text
// that is no integer).
std::optional<std::int32_t> ParseBtbNode(std::string_view text);
// The string-to-integer conversion of edits, cells and file tokens.
std::optional<std::int32_t> ParseBtbInt(std::string_view text);

class BtbScheduler {
 public:
  BtbScheduler();

  // Defaults into fields and the grid.
  void InitDataConfig();

  // Buttons.
  void BstartClick();
  void BstopClick();
  void BpauseClick();
  void ResetDataControlFromCan();

  // The edits, by name ("Enode1", "Elifetime2", "Etemp_stop", ...): false
  // (the field keeps its value) when the text is no integer or no valid node.
  bool EditChange(std::string_view edit, std::string_view text);
  // The text an edit shows for its field.
  std::string EditText(std::string_view edit) const;

  // One 100 ms tick.
  void TimerSchedulerTimer();

  std::string CheckControlAlarm();
  std::string CheckControlPause() const;
  bool GetNextCycle();

  // RPDO frames of slots 0-3; false for any other slot.
  bool GetTxPdo(int slot, CanFrame& frame);

  // Per-frame hook (receive thread). Takes frames only while `visible`.
  // Returns the controller index whose values changed, or -1.
  int UpdateDataControlFromCan(const CanFrame& frame, bool visible);

  // Reads the grid into the cycle table; false on the first bad cell.
  bool ReadGrid();

  BtbPanel panel;
  std::array<BtbController, 2> controllers;
  std::array<BtbDrive, 2> drives;
  BtbSettings settings;
  std::array<BtbCycleRow, 4> rows;
  BtbCycleGrid grid;
  int currentRow = -1;

  BtbState state = BtbState::Idle;
  BtbSchedulerCommand command = BtbSchedulerCommand::None;
  int drivenIndex = 0;
  std::array<bool, 2> rpdo1Toggle{};
  std::string alarmText;
  std::string pauseText;
  std::uint32_t rowWorkTicks = 0;
  std::uint32_t totalWorkTicks = 0;
  std::uint32_t sleepPeriodTicks = 0;
  std::uint32_t sleepRemainingTicks = 0;
  std::uint8_t steadyTicks = 0;
  std::uint32_t phaseTicks = 0;
  std::uint32_t cyclesDone = 0;
  std::uint8_t transitionTicks = 200;

  std::array<std::atomic<std::uint8_t>, 4> btbPdoActive{};
  std::atomic<std::uint8_t> canDebugArmed{0};
  std::atomic<std::uint8_t> canDebugTrigger{0};

  // What the window shows.
  std::string status = "IDLE";
  bool statusRed = false;
  std::string workTime = "0";
  std::string totalWorkTime = "0";
  bool timerEnabled = false;
  bool startEnabled = true;
  bool stopEnabled = true;
  bool pauseEnabled = true;

 private:
  void RunInit();
  void RunStart();
  void RunStop();
  void RunPauseUser();
  void RunPause();
  void RunRunning();
  void SendToPanel(int kind, int value);
  bool AlarmStops();
  std::int32_t* SettingField(std::string_view edit);
};

// "H:M:S" of a count of 100 ms ticks, no leading zeros.
std::string BtbWorkTimeText(std::uint32_t ticks);

}  // namespace bench
