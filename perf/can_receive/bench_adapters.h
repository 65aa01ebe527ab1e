#pragma once
// The adapters the receive benchmarks open, each at 1 Mbit/s (bit-rate index
// 6) with the arguments its stand-in's default setup answers to.

#include "core/can/can_types.h"

namespace bench {

struct BenchAdapter {
  AdapterKind kind;
  const char* name;
  AdapterOpenArgs args;  // device, bitRate, hardware, channel, spare, errorFrames, extendedIds
};

inline constexpr BenchAdapter kBenchAdapters[] = {
    {AdapterKind::Peak, "PEAK", {0, 6, 0, 0, 0, 0, 0}},
    {AdapterKind::Ifak, "IFAK", {1, 6, 0, 0, 0, 0, 0}},
    {AdapterKind::Kvaser, "Kvaser", {0, 6, 0, 0, 0, 0, 0}},
    {AdapterKind::IxxatV2, "IXXAT VCI V2", {0x11, 6, 0, 0, 0, 0, 0}},
    {AdapterKind::IxxatV4, "IXXAT VCI V4", {0, 6, 0, 0, 0, 0, 0}},
    {AdapterKind::Vector, "Vector", {0, 6, 0, 0, 0, 0, 0}},
    {AdapterKind::Intrepid, "Intrepid", {1, 6, 1, 0, 0, 0, 0}},
};

}  // namespace bench
