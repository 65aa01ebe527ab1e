#pragma once
// The record lists of the connected controller (parameters and tester items)
// and the records the outstanding request names. The reply processor writes
// the current records on the receive thread; the engine replaces and frees
// the lists on the user-interface thread. Both do so only while holding
// RecordsLock, so a late reply never writes into a freed record; the current
// records are named by their position in a list, never by a pointer.
// Qt-free.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/request_builder.h"
#include "foundation/parameter_record.h"

// Held while a record of the lists is written or a list is replaced.
std::unique_lock<std::mutex> RecordsLock();

extern std::vector<ParameterRecord> ParameterList;
extern std::uint16_t ParameterCount;
extern std::uint8_t ParameterListAllocated;
extern std::vector<ParameterRecord> TesterList;  // TesterItemCount + 1 records
extern std::uint16_t TesterItemCount;
extern std::uint8_t TesterListAllocated;
// Counts the replacements of TesterList, so a remembered position can tell
// that its list has gone.
extern std::atomic<std::uint32_t> TesterListGeneration;

// Position in ParameterList / TesterList of the record being read or
// written; -1 = none.
inline constexpr std::int32_t kNoRecord = -1;
// CurrentParameter names the engine's scratch record (the file operations'
// target; ParameterList is not touched by them).
inline constexpr std::int32_t kScratchRecord = -2;
extern std::atomic<std::int32_t> CurrentParameter;
extern std::atomic<std::int32_t> CurrentTesterItem;

// The file operations' record (RecordsLock held while a reply may write it).
extern ParameterRecord ScratchParameter;

// The current records, with RecordsLock held (null when none).
ParameterRecord* CurrentParameterRecord();
ParameterRecord* CurrentTesterRecord();

// What a request carries of the current records (takes RecordsLock).
std::optional<RequestRecord> CurrentParameterRequestFields();
std::optional<RequestRecord> CurrentTesterItemRequestFields();

// Menu names and value texts the controller sent (user-interface thread).
extern std::uint16_t MenuNameCount;
extern std::array<std::string, 15> MenuNames;
extern std::int32_t ValueTextCount;
extern std::vector<std::string> ValueTexts;
// Replaces ValueTexts. The old texts are kept until the parameter list is
// freed (or RetireValueTexts), since records' EnumTexts may point at them.
void ReplaceValueTexts(std::vector<std::string> texts);
// Frees the texts kept by ReplaceValueTexts: only when no record points at them.
void RetireValueTexts();
// Row of the opened parameter file being sent or verified; -1 = none.
extern std::int32_t CurrentFileRow;
extern std::uint8_t LogbookEntryNumber;
extern std::array<std::string, 4> LogbookRowTexts;

// `count` fresh records, each with Node = NodeCode.
std::vector<ParameterRecord> InitParametro(std::size_t count);

// Frees the parameter list and resets what belongs to it; CancellaTester the
// same for the tester list. Both also reset the windows that show the lists
// (through RecordWindowSeams).
void CancellaParametri();
void CancellaTester();

// What freeing the lists does to windows other parts of the program build.
// Installed and called on the user-interface thread; an empty hook is skipped.
struct RecordWindowSeams {
  std::function<void()> ParameterGridsCleared;  // CancellaGriglia, CancRigheVuote, file window progress hidden
  std::function<void()> RemoteListStateReset;   // the remote protocol's list state put back
  std::function<void()> TesterWindowReset;      // ClearTesterSlots(0), Test1Grid disabled with two rows
  std::function<void()> TesterFirstRequest;     // the remote protocol asks for the tester list again
};
RecordWindowSeams& RecordSeams();

// Program-start state of the lists (tests).
void ResetEngineRecordsForTesting();
