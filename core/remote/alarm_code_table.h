#pragma once
// The controller's alarm-code table as "Receive ALL EXT" reads it, and the
// flag that the extended parameter descriptions are complete. Both are read
// by the parameter window's exports. User-interface thread only. Qt-free.

#include <cstdint>
#include <string>
#include <vector>

// One entry of the alarm-code table.
struct AlarmInfo {
  std::uint32_t OpenCode = 0;   // the alarm's code in the CANopen emergency sense
  std::uint32_t MakerCode = 0;  // the controller's own alarm code
  std::string Text;
  std::uint8_t Flags = 0;       // bit 0 logbook, bit 1 block, bit 2 warning, bit 3 stop
  std::uint8_t TqdCode = 0;
  std::uint8_t FlashCode = 0;   // 0 from newer controllers
};

namespace alarmflag {
inline constexpr std::uint8_t LogBook = 1;
inline constexpr std::uint8_t Block = 2;
inline constexpr std::uint8_t Warning = 4;
inline constexpr std::uint8_t Stop = 8;
}  // namespace alarmflag

// Replaced whole at every "Receive ALL EXT"; its size is the room the
// controller announced (255 for older controllers).
extern std::vector<AlarmInfo> AlarmCodeTable;
// Entries read (never more than AlarmCodeTable holds).
extern std::uint16_t AlarmCodeCount;
// The entry being filled (index into AlarmCodeTable).
extern std::size_t AlarmCursor;
// The extended parameter descriptions have been read completely.
extern std::uint8_t ExtInfoReady;

// The entries read, as the export lists them.
std::vector<AlarmInfo> AlarmCodesRead();

// Program-start state (tests).
void ResetAlarmCodeTableForTesting();
