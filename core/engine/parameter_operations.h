#pragma once
// The parameter operations of the connection engine: the list read (1), a
// write (8), store (9), end of editing (12), file send (13), restore defaults
// (16), file verify (17), checksum (20), access command (21) and serial
// number (22). Qt-free; they run in the engine's tick on the user-interface
// thread and show what they do through ParameterView and EngineView.

#include <cstdint>

namespace engine {

// Registers the states and the operations' starts with the engine. Again
// after ResetConnectionEngineForTesting, which forgets the operations.
void InstallParameterOperations();

// A write of one parameter is not answered yet: operation 8 is current, or
// the value of a refused write is still being read back (the engine is in
// the write's states with no operation current). A second write asked then
// would be lost at the end of the read-back.
bool WriteUnanswered();

// The record's Value when the last write of a parameter started: a window
// that changed the record since can tell that write's read-back apart from
// what it asked later.
std::uint32_t LastWrittenValue();

}  // namespace engine
