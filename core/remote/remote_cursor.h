#pragma once
// Where the remote protocol's list operations stand: the row and menu being
// read or written, the grid row it fills, and whether the next request has to
// wait behind an "O". The parameter, extended-description, tester and
// logbook operations share these, as only one operation runs at a time.
// User-interface thread only. Qt-free.

#include <cstdint>

// The menu code being read (255 after the last menu).
extern std::uint8_t RemoteMenuCode;
// The row being read or written (sent as one byte), and the row's place in
// its grid or the entry being filled.
extern std::uint16_t RemoteRow;
extern std::int32_t RemoteGridRow;
// The last parameter read carries AskSave: the next request goes after an "O".
extern std::uint8_t RemoteStepO;
// Entries read so far (alarm-code table, logbook).
extern std::uint16_t RemoteEntryCount;

namespace remote {
// All of the above back to program start.
void ResetCursor();
}  // namespace remote
