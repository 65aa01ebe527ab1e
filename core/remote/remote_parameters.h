#pragma once
// The remote protocol's parameter operations: reading the parameter list
// (1), writing one value or restoring the stored ones (8), storing (9), the
// end of editing (12), and sending (13) and verifying (17) an opened
// parameter file; also the list read that takes a loaded file's values.
// User-interface thread only. Qt-free.

#include <cstdint>
#include <functional>
#include <string>

// The number of parameters and the menu sizes are yet to be asked (both 1
// after CancellaParametri).
extern std::uint8_t RemoteCountPending;
extern std::uint8_t RemoteMenuSizesPending;
// The user chose to store after a write that asks for it; a value that names
// the device type was written, so storing connects another controller.
extern std::uint8_t StoreAsked;
extern std::uint8_t ReconnectAfterStore;
// Memory Restore: the next record to look at.
extern std::int32_t RestoreCursor;
// Enumeration walk: 1 start, 2 maximum read, 3 walking, 0 earlier value
// written back; the value the walk puts back.
extern std::uint8_t EnumScanStep;
extern std::uint8_t EnumSavedValue;
// List read with a file loaded: 2 write the file's value, 1 write the present
// value back, 0 done.
extern std::uint8_t FileWriteStep;

// What the parameter operations ask of the windows besides ParameterView.
// Installed on the user-interface thread; an empty hook is skipped (and
// answers Cancel).
struct RemoteParameterView {
  // A warning box with OK and Cancel, Cancel the default: true for OK.
  std::function<bool(const std::string& text, const std::string& caption)> ConfirmWarning;
  std::function<void()> CloseParameterWindow;
};
RemoteParameterView& RemoteParameterViewHooks();

namespace remote {

// Registers the operations and their states, and puts the list state back
// whenever the list is dropped.
void InstallParameterOperations();

// A new session begins: an enumeration walk the last one left unfinished
// (its reply lost) is over. Its partial list goes, its record takes back the
// value the walk was to restore, and the combo box that waited for the list
// is given back. The controller is still owed that value (PutBackUnfinishedWalk)
// until the list is dropped or the record is written and read back.
void EndUnfinishedWalk();

// The idle state, before it takes a request: the value owed from a walk cut
// short is written and read back as operation 8, once no operation is current
// and no change, acquisition or combo box waits.
void PutBackUnfinishedWalk();

// Program-start values of the above (tests).
void ResetParameterOperationsForTesting();

}  // namespace remote
