/*
 * Builds the text of a boot package in the SDO dialect and a simulated controller whose boot
 * loader accepts it, so download tests can flash through the real flash library. Package writes
 * the [CONFIG] and [CAN] lines, then the clear and write routines as records, then the firmware
 * under [LEVEL1]. BootNode sets the same node, identifiers, signature, flash range, page layout
 * and routine addresses on the simulator side, so a value changed in one must be changed in the
 * other.
 */
#pragma once
// Packages of the SDO dialect and simulated boot loaders that take them, for
// the download tests against the real flash library.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/simulator.h"
#include "tests/burnex/burnex_files.h"

namespace swdownload_test {

using burnex_test::At;
using burnex_test::Record;

inline const std::vector<std::uint8_t> kClearCode = {0xC1, 0xEA, 0x12, 0x34, 0x00, 0x01};
inline const std::vector<std::uint8_t> kWriteCode = {0x3A, 0x77, 0x90, 0x15, 0x5E, 0x02, 0x61};

// A routine section: a type-4 record with data {0x00, 0x01}, the routine code as one record at
// offset `low`, then an end record.
inline std::string Routine(std::uint16_t low, const std::vector<std::uint8_t>& code) {
  return Record(4, 0, {0x00, 0x01}) + Record(0, low, code) + burnex_test::EndRecord();
}

// A package of the SDO dialect for `node` (two hexadecimal digits).
inline std::string Package(const std::string& node, const std::string& firmware) {
  // Each line is padded by At to its field width, and the values must agree with BootNode: node
  // "01" gives REQUEST_ID 0601 and RESPONSE_ID 0501, the 0x601 and 0x581 that the simulated boot
  // loader uses for commands and replies.
  const std::string lines[] = {
      At("PROTOCOL=", 9, "0002"),          At("FLASH_SIZE_IN_KBYTE=", 20, "0100"),
      At("PRE_MESSAGE", 17, "0000") + " : 00 - 00 - 00 - 00 - 00 - 00 - 00 - 00",
      At("REQUEST_ID=", 13, "06" + node), At("RESPONSE_ID=", 14, "05" + node),
      At("NODE=", 7, node),                At("EXTRA=", 9, "00"),
      At("SIGNATURE", 15, "4B - 56 - 31 - 32 - 33 - 00"),
      At("OFFSET=", 12, "00000000"),       At("RANGE", 11, "00008000_TO0000FFFF"),
      At("page=", 7, "0100"),              At("CLEAR_ADDRESS=", 15, "0001C000"),
      At("WRITE_ADDRESS=", 15, "0001D000"), At("SPROT_PRESENT=", 16, "00000000"),
      At("PROT_PRESENT=", 14, "00000000"), At("PAGE_BUFFER=", 14, "0001E000"),
      At("PAGE_PARAM=", 14, "0001F000"),   At("FILL=", 12, "FF")};
  std::string text = "[CONFIG]\r\nV0102 \r\n[CAN]\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  return text + "[CLEAR]\r\n" + Routine(0xC000, kClearCode) + "[WRITE]\r\n" + Routine(0xD000, kWriteCode) +
         "[LEVEL1]\r\n" + firmware + burnex_test::EndRecord();
}

// CANopen addressing and a level-2 boot loader whose range, page size, page buffer, page
// parameters, flash size and routine addresses repeat the package's RANGE, page, PAGE_BUFFER,
// PAGE_PARAM, FLASH_SIZE_IN_KBYTE, CLEAR_ADDRESS and WRITE_ADDRESS lines.
inline sim::ControllerConfig BootNode(std::uint8_t node) {
  sim::ControllerConfig c;
  c.node = node;
  c.addressing = sim::Addressing::CanOpen;
  sim::BootLoaderConfig b;
  b.level = 2;
  b.node = node;
  b.commandRequestId = static_cast<std::uint16_t>(0x600 + node);
  b.commandReplyId = static_cast<std::uint16_t>(0x580 + node);
  // The same six bytes as the package's SIGNATURE line.
  b.signature = {0x4B, 0x56, 0x31, 0x32, 0x33, 0x00};
  b.ranges = {{0x8000, 0xFFFF}};
  b.pageSize = 0x100;
  b.pageBufferAddress = 0x1E000;
  b.pageParameterAddress = 0x1F000;
  b.flashSizeKB = 0x100;
  b.swapPageAddress = true;
  b.routines = {{sim::BootRoutineImage::Clear, 0x1C000, kClearCode},
                {sim::BootRoutineImage::Write, 0x1D000, kWriteCode}};
  c.bootLoader = b;
  return c;
}

}  // namespace swdownload_test
