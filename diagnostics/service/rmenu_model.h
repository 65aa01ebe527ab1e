#pragma once
// The remote calibration menu: the controller's services on object 0x5FE0,
// read, started, polled and keyed one request at a time. The reply hook runs
// on the receive thread and the step on the user-interface thread; they share
// one record under one short lock. Qt-free.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/can/can_types.h"

struct SdoReplyRecord;

namespace rmenu {

inline constexpr std::uint16_t kListObject = 0x5FE0;
inline constexpr std::uint16_t kMaxServices = 251;      // 5 + k stays a byte
inline constexpr std::uint32_t kReplyTimeoutMs = 2000;  // per request, one repeat
inline constexpr std::uint32_t kStopWaitMs = 500;       // closing waits this long for the stop
inline constexpr std::uint32_t kKeyReleaseMs = 20;

// Manager states.
enum State : std::uint16_t {
  Idle = 0, WaitCount = 1, ReadName = 2, ReadIndex = 3, WaitIndex = 4, ListComplete = 5,
  Control = 7, WaitStatus = 8, ReadTexts = 9, NotAvailable = 10,
};

// Control flags.
enum Control : std::uint16_t {
  ScanRequested = 0x0001, StartRequested = 0x0002, StopRequested = 0x0004,
  TimeoutRun = 0x0010, TimeoutElapsed = 0x0020, ReplyReceived = 0x0100,
  PlaceholdersSet = 0x1000, KeyToSend = 0x2000, KeySent = 0x4000,
};

// View flags.
enum ViewFlag : std::uint16_t {
  ListDone = 0x0001, ShowNotAvailable = 0x0002, DisplayRefresh = 0x0100, ListToShow = 0x0200,
};

struct RMenuServiceEntry {
  std::uint16_t object = 0;
  std::string name;
};

struct RMenuManagerState {
  std::uint16_t state = Idle;
  std::uint16_t control = 0;
  std::uint16_t view = 0;
  std::uint16_t count = 0;  // n
  std::uint16_t index = 0;  // k
  std::vector<RMenuServiceEntry> list;
  std::uint16_t textCounter = 0;
};

struct TRMenuServiceGUIData {
  std::uint16_t keyMask = 0;  // bits 0-5 keys enabled, 15 texts changed
  std::uint16_t keyWord = 0;  // bits 0-5 keys pressed, 0x4000 start, 0x8000 stop
  std::string name, title, line1, line2;
  std::array<std::string, 6> keyCaptions;
};

struct TRMenuControlServices {
  std::uint16_t selected = 0;  // the selected service's object
};

// What the window shows after a refresh.
struct MenuScreen {
  std::optional<std::vector<std::string>> rows;  // the grid's rows, when they changed
  bool gridEnabled = true;
  std::string title, line1, line2;
  std::array<std::string, 6> keyCaptions;
  std::array<bool, 6> keyEnabled{};
};

// Builds the request of `step` (0-7); false for any other step.
bool RMenuBuildSdoRequest(CanFrame& frame, unsigned step);
// The reply hook: true when the reply was the menu's.
bool RMenuHandleSdoReply(const SdoReplyRecord& record);

// The user-interface side. `send` sends one request step (only while the
// menu's operation is current: `ready`); `endOperation` gives the operation back.
struct MenuHooks {
  std::function<bool()> ready;
  std::function<void(unsigned step)> send;
  std::function<void()> endOperation;
};
void SetMenuHooks(MenuHooks hooks);

void FormShow();
// One 10 ms tick at time `nowMs`: the manager step, then the key release.
void ServiceManagerStep(std::uint32_t nowMs);
// The window's screen, while display refresh is on.
std::optional<MenuScreen> RefreshServiceGui();
void ShowServiceList(int placeholders);
// The grid row clicked; false when nothing is listed.
bool SelectService(int row);
void StartService();
void StopService();
void KeyUp(int key, std::uint32_t nowMs);
// The window closes: a started service is stopped first. True once closed
// (the operation is given back); else call ServiceManagerStep until it is.
bool FormClose(std::uint32_t nowMs);
bool Closing();

// What the window's two helper timers follow: a request waiting for its
// reply (the time-out runs) and pressed keys waiting for their release.
struct TimerNeeds {
  bool replyAwaited = false;
  bool keyRelease = false;
};
TimerNeeds Timers();

// A copy of the shared records, for tests and the window.
struct Snapshot {
  RMenuManagerState manager;
  TRMenuServiceGUIData gui;
  TRMenuControlServices control;
};
Snapshot Read();
void ResetForTest();

}  // namespace rmenu
