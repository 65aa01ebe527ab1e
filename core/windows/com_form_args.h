#pragma once
// What the device dialog opens for each entry of its adapter list: the
// adapter kind and the seven open options. Qt-free.

#include <cstdint>

#include "core/can/can_types.h"

inline constexpr int kComDeviceEntries = 7;

// The adapter kind of a device-list entry (0 IXXAT VCI V2, 1 IFAK, 2 PEAK,
// 3 Kvaser, 4 Vector, 5 Intrepid, 6 IXXAT VCI V4); None outside 0-6.
AdapterKind KindOfDeviceIndex(int deviceIndex);

// The dialog's choices that go into the open options.
struct ComChoices {
  int deviceIndex = 0;     // entry of the adapter list
  int comDeviceIndex = 0;  // entry of the instance list (-1: none)
  std::uint8_t bitRateIndex = 0;
  bool errorFrames = true;
  bool extendedIds = false;
  // IXXAT VCI V2: the board chosen for the instance entry.
  std::uint32_t boardType = 0;
  std::uint16_t boardNumber = 0;
};

struct ComOpen {
  AdapterKind kind = AdapterKind::None;
  AdapterOpenArgs args;
};

ComOpen ComOpenArgs(const ComChoices& choices);
