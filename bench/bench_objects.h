#pragma once
// The motor test bench's two controllers (DUT and BACK) as records of
// objects, the frames the bench takes in and the frames it builds. The
// receive thread writes object values and clears the missing-TPDO counters;
// the bench tick reads them, hence atomic. Qt-free.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/can/can_types.h"

namespace bench {

struct TAG_OBJ {
  std::atomic<std::int32_t> value{0};
  std::int32_t shownValue = 0;
  std::int32_t sdoIndex = 0;
  std::int32_t sdoSubIndex = 0;
  std::int32_t limit = 0;
  float scale = 1.0f;
  std::int32_t decimals = 0;
  std::string name;
  std::string unit;

  float Shown() const { return static_cast<float>(value.load()) / scale; }
};

inline constexpr int kPdoObjectCount = 27;
inline constexpr int kSdoObjectCount = 5;
inline constexpr int kObjectCount = kPdoObjectCount + kSdoObjectCount;

// Object numbers the procedures and the sequencer use.
namespace obj {
inline constexpr int Temperature = 0, MotorTemperature = 1, MotorCurrent = 2, MotorVoltage = 3, Speed = 4,
                     Torque = 5, MotorPower = 6, DcPower = 7, BatteryCurrent = 8, Vd = 9, Vq = 10, Id = 11, Iq = 12,
                     Pwm = 13, Fluxs = 17, DAxisCurrent = 20, CurrentMagnitude = 21, StatorFrequency = 22,
                     SlipFrequency = 23, Warning = 24, Alarm = 25, AlarmUs = 26, PolePairs = 27, NominalCurrent = 29,
                     NominalBattery = 30;
}

enum class BenchLinkState : std::int32_t { Idle = 0, Connect = 1, Connecting = 2, Fault = 3 };
enum class BenchCommand : std::int32_t { None = 0, Start = 1, Stop = 2, Reset = 4 };

struct TAG_CONTROLLER {
  std::array<TAG_OBJ, kObjectCount> objects;  // 0-26 by PDO and EMCY, 27-31 by SDO
  // Read by the receive thread to match frames.
  std::atomic<std::int32_t> node{0};
  BenchLinkState linkState = BenchLinkState::Idle;
  std::int32_t limitByte1 = 0;
  std::int32_t limitByte2 = 0;
  std::int32_t targetSpeed = 0;  // 0.1 Hz
  std::atomic<std::int32_t> missingTpdo1{0};
  std::atomic<std::int32_t> missingTpdo2{0};
  BenchCommand command = BenchCommand::None;
  std::int32_t sdoPollIndex = 0;
  std::array<std::int32_t, 3> words{};
  std::array<std::int32_t, 2> trailing{};
  std::string status;
  bool rpdo1Toggle = false;
  bool rpdo2Toggle = false;
  std::int32_t flags = 0;
  bool connected = false;
  int linkStep = 0;

  TAG_OBJ& Obj(int n) { return objects[n]; }
  const TAG_OBJ& Obj(int n) const { return objects[n]; }
  std::int32_t Raw(int n) const { return objects[n].value.load(); }
  float Val(int n) const { return objects[n].Shown(); }
};

// Binds the 32 objects of a controller (names, units, scales, decimals, SDO
// addresses and initial values).
void AssignObjGraph(TAG_CONTROLLER& controller);

// Frame kinds of SendMsg.
enum class BenchMessageKind : int {
  Rpdo1 = 1,
  Rpdo2 = 2,
  LifeTime = 3,
  LifeTimeUs = 4,
  NmtStart = 8,
  NmtPreOperational = 9,
  NmtReset = 10,
  SdoPoll = 11,
  ServiceWord1 = 12,
  ServiceWord2 = 13,
};

// The two controllers as the bench's CAN side sees them.
class BenchBus {
 public:
  BenchBus();

  // Per-frame hook (receive thread); nothing until the bench was shown.
  void Receive(const CanFrame& frame);
  // Builds the frame of `kind` for controller `index`; false for a kind the
  // bench may not send (the service words while they are not set).
  bool BuildMsg(BenchMessageKind kind, int index, CanFrame& frame);

  std::array<TAG_CONTROLLER, 2> controllers;
  std::atomic<bool> initialised{false};
  int rpdo2Mux = 0;
  // The two service words of the controllers' service protocol: profile
  // data, never shown or logged; unset, the words are not sent.
  std::optional<std::uint32_t> serviceWord1;
  std::optional<std::uint32_t> serviceWord2;
};

// The label text of an object: value / scale, fixed point with its decimals.
std::string ObjectText(const TAG_OBJ& object);

}  // namespace bench
