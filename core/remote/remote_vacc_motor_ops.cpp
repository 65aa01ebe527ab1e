// The remote protocol's accelerator range (4: read the limits, acquire new
// ones, save them direction by direction) and motor data acquisition (5).

#include <array>
#include <cstdint>
#include <string>

#include "core/engine/engine_state.h"
#include "core/engine/window_ports.h"
#include "core/engine/window_requests.h"
#include "core/remote/remote_hooks.h"
#include "core/remote/remote_session.h"
#include "foundation/language_texts.h"

namespace remote {
namespace vacc_motor_ops {
namespace {

using namespace remote::hooks;
using ports::VaccBound;
using ports::VaccDirection;

// Each Send names the state whose handler reads that request's reply; these numbers are registered
// in InstallAcceleratorAndMotorOperations.
constexpr std::int8_t kStateVaccRead = 32;
constexpr std::int8_t kStateVaccAcquire = 33;
constexpr std::int8_t kStateVaccSave = 34;
constexpr std::int8_t kStateVaccDone = 35;
constexpr std::int8_t kStateMotorRead = 36;
constexpr std::int8_t kStateMotorStarted = 37;
constexpr std::int8_t kStateMotorDone = 38;
constexpr std::int8_t kStateMotorRunning = 39;

// One-byte commands sent as a single char; HexArg values follow some of them.
constexpr char kVaccRead = static_cast<char>(0x80);
constexpr char kVaccAcquire = static_cast<char>(0x81);
constexpr char kVaccSave = static_cast<char>(0x82);
constexpr char kVaccEnd = static_cast<char>(0x83);
constexpr char kMotorRead = static_cast<char>(0x90);
constexpr char kMotorStart = static_cast<char>(0x91);
constexpr char kMotorEnd = static_cast<char>(0x92);
constexpr char kMotorPoll = static_cast<char>(0x93);

// Type byte of the read reply: 6 selects scale 5 and 3 selects scale 10. Any other value means no
// accelerator.
constexpr std::uint8_t kVaccFiveVolts = 6;
constexpr std::uint8_t kVaccTenVolts = 3;
constexpr std::uint8_t kScaleFive = 5;
constexpr std::uint8_t kScaleTen = 10;
constexpr std::uint8_t kMotorAvailable = 1;

// The four limits, by direction: maximum and minimum.
struct DirectionLimits {
  std::uint8_t maximum = 0;
  std::uint8_t minimum = 0;
  // Both limits zero counts as unset, so such a direction is never sent to be saved.
  bool Set() const { return maximum != 0 || minimum != 0; }
};
// Index 0 is forward and 1 is backward. The limits are filled by reads and acquisition and cleared
// direction by direction as they are saved.
std::array<DirectionLimits, 2> g_limits;
std::uint8_t g_vaccScale = kScaleTen;

DirectionLimits& Limits(VaccDirection d) { return g_limits[d == VaccDirection::Forward ? 0 : 1]; }

std::string Command(char command) { return std::string(1, command); }

void ShowLimits(VaccDirection d, const DirectionLimits& limits, std::uint8_t scale) {
  ports::Accelerator().ScriviEstremi(limits.maximum, scale, d, VaccBound::Maximum);
  ports::Accelerator().ScriviEstremi(limits.minimum, scale, d, VaccBound::Minimum);
}

// ---- Accelerator range (4) ----------------------------------------------------

void StartAccelerator() { Send(Command(kVaccRead), kStateVaccRead); }

// The end command's reply arrives in state 35, which goes back to the idle poll.
void LeaveAccelerator() { Send(Command(kVaccEnd), kStateVaccDone); }

// The next direction with limits goes to the controller; with none left,
// `none` runs.
void SaveNextDirection(void (*none)()) {
  // Forward is tried before backward, and the sent direction is cleared. With both set, the first
  // call saves forward (0), state 34 saves backward (1), and the next state 34 runs `none`.
  for (VaccDirection d : {VaccDirection::Forward, VaccDirection::Backward}) {
    DirectionLimits& limits = Limits(d);
    if (!limits.Set()) continue;
    ShowLimits(d, limits, g_vaccScale);
    const std::uint8_t which = d == VaccDirection::Forward ? 0 : 1;
    Send(Command(kVaccSave) + HexArg(limits.maximum) + HexArg(limits.minimum) + HexArg(which), kStateVaccSave);
    limits = {};
    return;
  }
  none();
}

void ReadRangeAgain() { Send(Command(kVaccRead), kStateVaccRead); }

// State 32: the type and the forward limits.
void StateVaccRead() {
  // While the operation stays current with no request, the range is read again after each reply.
  const std::uint8_t type = ReplyByte(0);
  if (type != kVaccFiveVolts && type != kVaccTenVolts) {
    ports::Accelerator().NotAv(Language(TxtVaccNotAvailable));
    EndOperation();
    return;
  }
  ports::Accelerator().EnableAcVacc(true);
  Limits(VaccDirection::Forward) = {ReplyByte(1), ReplyByte(2)};
  g_vaccScale = type == kVaccFiveVolts ? kScaleFive : kScaleTen;
  ShowLimits(VaccDirection::Forward, Limits(VaccDirection::Forward), g_vaccScale);
  if (CurrentOperation.load() != Op::AcceleratorRange) {
    LeaveAccelerator();
  } else if (VaccAcquireRequest.load()) {
    VaccAcquireRequest.store(0);
    // All limits are cleared, so only directions the acquisition reports are saved afterwards.
    g_limits = {};
    Send(Command(kVaccAcquire), kStateVaccAcquire);
  } else {
    ReadRangeAgain();
  }
}

// State 33: the acquisition's limits of one direction, or of both.
void StateVaccAcquire() {
  // The third byte selects the direction: 1 forward, 2 backward, 3 both. Any other value shows
  // zeros at scale 10 but leaves g_limits unchanged.
  ports::Accelerator().EnableSvVacc(true);
  const DirectionLimits read{ReplyByte(0), ReplyByte(1)};
  switch (ReplyByte(2)) {
    case 1:
      Limits(VaccDirection::Forward) = read;
      ShowLimits(VaccDirection::Forward, read, g_vaccScale);
      break;
    case 2:
      Limits(VaccDirection::Backward) = read;
      ShowLimits(VaccDirection::Backward, read, g_vaccScale);
      break;
    case 3:
      g_limits = {read, read};
      ShowLimits(VaccDirection::Forward, read, g_vaccScale);
      ShowLimits(VaccDirection::Backward, read, g_vaccScale);
      break;
    default:
      ShowLimits(VaccDirection::Forward, {}, kScaleTen);
      ShowLimits(VaccDirection::Backward, {}, kScaleTen);
      break;
  }
  if (CurrentOperation.load() != Op::AcceleratorRange) {
    LeaveAccelerator();
  } else if (VaccSaveRequest.load()) {
    VaccSaveRequest.store(0);
    ports::Accelerator().EnableSvVacc(false);
    // If the acquisition set no limits, this goes straight to reading the range again.
    SaveNextDirection(&ReadRangeAgain);
  } else {
    Send(Command(kVaccAcquire), kStateVaccAcquire);
  }
}

// State 34: one direction saved; the other follows.
void StateVaccSave() {
  // Once no direction is left, the operation still being current decides between reading again and
  // ending.
  SaveNextDirection([] {
    if (CurrentOperation.load() == Op::AcceleratorRange)
      ReadRangeAgain();
    else
      LeaveAccelerator();
  });
}

// State 35.
void StateVaccDone() {
  // The window's acquire and save controls are turned off before the idle poll resumes.
  ports::Accelerator().EnableAcquireSave(false);
  Send("5", kRemoteIdle);
}

// ---- Motor data (5) -----------------------------------------------------------

void StartMotorData() { Send(Command(kMotorRead), kStateMotorRead); }

void LeaveMotorData() { Send(Command(kMotorEnd), kStateMotorDone); }

// State 36: the motor value while no acquisition runs.
void StateMotorRead() {
  // The first byte must be 1; otherwise the window says the data is not available and the
  // operation ends.
  if (ReplyByte(0) != kMotorAvailable) {
    ports::MotorData().MDLabel(Language(TxtMotorDataNotAvailable));
    EndOperation();
    return;
  }
  ports::MotorData().MDataEdit(std::to_string(ReplyByte(1)));
  if (CurrentOperation.load() != Op::MotorData) {
    LeaveMotorData();
  } else if (MotorDataStart.load()) {
    // MotorDataStart stays set here; the running state clears it.
    Send(Command(kMotorStart), kStateMotorStarted);
  } else {
    ports::MotorData().EnableInButton(true);
    Send(Command(kMotorRead), kStateMotorRead);
  }
}

// State 37.
void StateMotorStarted() { Send(Command(kMotorPoll), kStateMotorRunning); }

// State 39: the acquisition runs until the controller says it has finished
// or the window stops it.
void StateMotorRunning() {
  // A zero first byte means finished. While the window keeps MotorDataStart set, polling goes on;
  // a cleared flag ends the acquisition after the next reply.
  const bool finished = ReplyByte(0) == 0;
  if (MotorDataStart.load() && !finished) {
    Send(Command(kMotorPoll), kStateMotorRunning);
    return;
  }
  if (finished) {
    ports::MotorData().MDLabel(Language(TxtMotorDataFinished));
    ports::MotorData().MDataEdit({});
  }
  // Cleared on both paths, so a later read does not start a new acquisition by itself.
  MotorDataStart.store(0);
  ports::MotorData().EnableSaButton(false);
  LeaveMotorData();
}

// State 38.
void StateMotorDone() { EndOperation(); }

}  // namespace
}  // namespace vacc_motor_ops

void InstallAcceleratorAndMotorOperations() {
  using namespace vacc_motor_ops;
  // The limits and scale are reset so nothing is kept from an earlier install.
  g_limits = {};
  g_vaccScale = kScaleTen;
  RegisterOperation(Op::AcceleratorRange, &StartAccelerator);
  RegisterOperation(Op::MotorData, &StartMotorData);
  RegisterState(kStateVaccRead, &StateVaccRead);
  RegisterState(kStateVaccAcquire, &StateVaccAcquire);
  RegisterState(kStateVaccSave, &StateVaccSave);
  RegisterState(kStateVaccDone, &StateVaccDone);
  RegisterState(kStateMotorRead, &StateMotorRead);
  RegisterState(kStateMotorStarted, &StateMotorStarted);
  RegisterState(kStateMotorDone, &StateMotorDone);
  RegisterState(kStateMotorRunning, &StateMotorRunning);
}

}  // namespace remote
