#pragma once
// The records that cross the CAN front end: frames, result codes, adapter kinds
// and open options. Qt-free: shared by the program, the stand-in vendor
// libraries, the flash library and the simulator.

#include <cstdint>
#include <string>

// One CAN frame between drivers, front end, request builder, reply processor,
// monitor and tool windows. An identifier above 0x7FF counts as extended for
// the bus statistics.
struct CanFrame {
  std::uint32_t identifier = 0;
  std::uint8_t kind = 0;    // 0 data, 1 remote (PEAK frames keep the adapter's type, 2 = extended)
  std::uint8_t length = 0;  // 0-8
  std::uint8_t data[8] = {};
};

// Result codes of drivers, front end and flash library; 0 = no error.
using CanResult = std::uint8_t;

enum class AdapterKind : std::uint8_t {
  None = 0,
  Ifak = 1,
  IxxatV2 = 2,
  Peak = 3,
  Kvaser = 4,
  Vector = 5,
  Intrepid = 6,
  NetworkLink = 7,  // PC-to-PC link
  IxxatV4 = 8,
};

// The seven options of CanFrontEnd::Start, in order.
struct AdapterOpenArgs {
  std::uint16_t device = 0;
  std::uint8_t bitRate = 0;  // 0-6 = 20, 50, 125, 250, 500, 800, 1000 kbit/s
  std::uint32_t hardware = 0;
  std::uint8_t channel = 0;
  std::uint8_t spare = 0;
  std::uint8_t errorFrames = 0;
  std::uint8_t extendedIds = 0;
};

// Bit rates of the bit-rate index, in bit/s; 0 for an index outside 0-6.
std::uint32_t BitRateOfIndex(int index);

// Flags of the kind passed with every frame to LogCanFrame.
namespace MonitorFrameKind {
inline constexpr std::uint16_t PcClock = 0x01;      // time taken from the PC clock
inline constexpr std::uint16_t DriverTime = 0x02;   // driver time stamp
inline constexpr std::uint16_t Own = 0x04;          // own transmitted frame ("TX")
inline constexpr std::uint16_t Error = 0x08;        // error or bus-state event ("ERR")
inline constexpr std::uint16_t Remote = 0x10;       // remote frame ("RTR")
inline constexpr std::uint16_t SinceRef = 0x20;     // driver time added to the time since the reference
}  // namespace MonitorFrameKind
