#pragma once
// Small helpers the parameter window, its hooks and its value dialogs share.
// User-interface thread only.

#include <cstdint>
#include <string>

#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "foundation/language_texts.h"

namespace paramui {

inline bool Connected() { return ControllerConnected.load() != 0; }
inline bool Sdo() { return SdoSession.load() != 0; }

// Record `index` of ParameterList (RecordsLock held), or null.
inline ParameterRecord* RecordOf(std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= ParameterList.size()) return nullptr;
  return &ParameterList[static_cast<std::size_t>(index)];
}

}  // namespace paramui
