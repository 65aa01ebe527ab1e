#pragma once
// Helpers of the flash library's tests: files in a private folder, and Intel
// HEX records built by hand.

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/work_dir.h"

namespace burnex_test {

// A fresh folder under the build folder, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    const std::filesystem::path base = test::BinDir().parent_path() / "tmp";
    std::filesystem::create_directories(base);
    std::string name = (base / "burnex-XXXXXX").string();
    if (::mkdtemp(name.data())) path_ = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One record ":LLAAAATT<data>CC" with its checksum, followed by CR LF.
inline std::string Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data,
                          int checksumDelta = 0) {
  char buffer[16];
  std::string line = ":";
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::snprintf(buffer, sizeof buffer, "%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
  line += buffer;
  for (std::uint8_t b : data) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    line += buffer;
    sum += b;
  }
  std::snprintf(buffer, sizeof buffer, "%02X", (0x100 - (sum & 0xFF) + checksumDelta) & 0xFF);
  return line + buffer + "\r\n";
}

inline std::string EndRecord() { return ":00000001FF\r\n"; }

// Bytes 0, 1, 2, ... (mod 251, so that no run repeats on page boundaries).
inline std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed = 7) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((i * 13 + seed) % 251);
  return bytes;
}

// A label padded with dots so that the value starts at `column`.
inline std::string At(const std::string& label, std::size_t column, const std::string& value) {
  std::string line = label;
  line.resize(column, '.');
  return line + value;
}

// What a package's "[CAN]" section says that the tests vary, in the
// package's own hexadecimal digits.
struct CanSection {
  std::string level = "0002";  // PROTOCOL
  std::string requestId = "0605", responseId = "0585", node = "05";
  std::string signatureMark = "00";  // the signature's last byte
  std::string fill = "FF";
};

// "[CONFIG]" and the "[CAN]" section, every label padded with dots as the
// packages write it.
inline std::string PackageHead(const CanSection& can) {
  const std::string lines[] = {
      At("PROTOCOL=", 9, can.level),      At("FLASH_SIZE_IN_KBYTE=", 20, "0100"),
      At("PRE_MESSAGE", 17, "0000") + " : 00 - 00 - 00 - 00 - 00 - 00 - 00 - 00",
      At("REQUEST_ID=", 13, can.requestId), At("RESPONSE_ID=", 14, can.responseId),
      At("NODE=", 7, can.node),           At("EXTRA=", 9, "00"),
      At("SIGNATURE", 15, "4B - 56 - 31 - 32 - 33 - " + can.signatureMark),
      At("OFFSET=", 12, "00000000"),      At("RANGE", 11, "00008000_TO0000FFFF"),
      At("page=", 7, "0100"),             At("CLEAR_ADDRESS=", 15, "0001C000"),
      At("WRITE_ADDRESS=", 15, "0001D000"), At("SPROT_PRESENT=", 16, "00000000"),
      At("PROT_PRESENT=", 14, "00000000"), At("PAGE_BUFFER=", 14, "0001E000"),
      At("PAGE_PARAM=", 14, "0001F000"),  At("FILL=", 12, can.fill)};
  std::string text = "[CONFIG]\r\nV0102 \r\n[CAN]\r\n";
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// A small firmware package at protocol `level` (four digits) whose "[LEVEL1]"
// section holds `records` and an end record; node 5, fill byte 0x55.
inline std::string SamplePackage(const std::string& level, const std::string& records) {
  return PackageHead({.level = level, .fill = "55"}) + "[CLEAR]\r\n:00000001FF\r\n[LEVEL1]\r\n" + records + EndRecord();
}

}  // namespace burnex_test
