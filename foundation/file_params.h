#pragma once
// The parameter rows of the last parameter file opened. The file reader fills
// them; the file window shows them; the connection engines send or compare
// them and mark the rows the controller refused. User-interface thread only.
// Qt-free.

#include <cstdint>
#include <string>
#include <vector>

struct FileParamRecord {
  std::int32_t CodeOpenCan = 0;  // object index
  std::uint8_t Code = 0;
  std::string Name;
  std::uint8_t Position = 0;
  std::uint8_t Kind = 0;  // 7 for a table row
  std::uint8_t Menu = 0;
  std::int32_t Value = 0;
  std::vector<std::int32_t> TableValues;  // TableCount = its size
  std::uint8_t Skip = 0;  // not to be sent or compared

  std::uint32_t TableCount() const { return static_cast<std::uint32_t>(TableValues.size()); }
};

inline constexpr std::uint8_t kFileTableKind = 7;
// A file holds at most this many rows (the row count is 16 bits wide).
inline constexpr std::size_t kMaxFileParams = 65535;

extern std::vector<FileParamRecord> FileParams;  // FileParamCount = its size
extern std::uint8_t FileLoaded;
extern std::uint8_t FileLoadedSinceReceive;
// Release of the opened file (the file window's FileRelease): which column
// header it carries.
extern std::int32_t FileRelease;
// 1 while the file window sends or verifies.
extern std::uint8_t FileTransferActive;

inline std::uint16_t FileParamCount() { return static_cast<std::uint16_t>(FileParams.size()); }

// Drops the rows, as a transfer's end or a new open does.
void ReleaseFileParams();
