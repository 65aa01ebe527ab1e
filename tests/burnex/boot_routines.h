#pragma once
// Packages that carry clear and write routines, and the simulated boot loader
// that expects exactly those routines: shared by the flash library's
// end-to-end tests and the download window's.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/burnex/burnex_files.h"

namespace burnex_test {

inline const std::vector<std::uint8_t> kClearCode = {0xC1, 0xEA, 0x12, 0x34, 0x00, 0x01};
inline const std::vector<std::uint8_t> kWriteCode = {0x3A, 0x77, 0x90, 0x15, 0x5E, 0x02, 0x61};

// Routine sections above 64 KB: an extended linear address, then the code.
inline std::string Routine(std::uint16_t low, const std::vector<std::uint8_t>& code) {
  return Record(4, 0, {0x00, 0x01}) + Record(0, low, code) + EndRecord();
}

// A package with the two routines and `firmware` (records, without the end
// record) in "[LEVEL1]".
inline std::string RoutinePackage(const CanSection& can, const std::string& firmware) {
  return PackageHead(can) + "[CLEAR]\r\n" + Routine(0xC000, kClearCode) + "[WRITE]\r\n" +
         Routine(0xD000, kWriteCode) + "[LEVEL1]\r\n" + firmware + EndRecord();
}

// The boot loader those packages are written for: flash from 0x8000 to
// 0xFFFF in pages of 0x100, the routines at 0x1C000 and 0x1D000.
inline sim::BootLoaderConfig RoutineBootLoader(int level, std::uint8_t node, std::uint16_t requestId,
                                               std::uint16_t replyId) {
  sim::BootLoaderConfig b;
  b.level = level;
  b.node = node;
  b.commandRequestId = requestId;
  b.commandReplyId = replyId;
  b.signature = {0x4B, 0x56, 0x31, 0x32, 0x33, 0x00};
  b.ranges = {{0x8000, 0xFFFF}};
  b.pageSize = 0x100;
  b.pageBufferAddress = 0x1E000;
  b.pageParameterAddress = 0x1F000;
  b.flashSizeKB = 0x100;
  b.swapPageAddress = true;
  b.routines = {{sim::BootRoutineImage::Clear, 0x1C000, kClearCode},
                {sim::BootRoutineImage::Write, 0x1D000, kWriteCode}};
  return b;
}

}  // namespace burnex_test
