#pragma once
// Steps the parameter states of the connection engine share (the list read
// and the write, store, file and command operations). Internal to the engine;
// user-interface thread. Qt-free.

#include <cstdint>
#include <string>

#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/engine_steps.h"
#include "core/engine/parameter_cache_seams.h"
#include "core/engine/parameter_view.h"
#include "core/engine/request_builder.h"
#include "foundation/language_texts.h"

namespace engine::params {

inline EngineView& V() { return EngineViewHooks(); }
inline ParameterView& PV() { return ParameterViewHooks(); }
inline ParameterCacheSeams& Cache() { return ParameterCacheHooks(); }

template <typename Fn, typename... Args>
void Call(const Fn& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}
template <typename Fn>
bool Ask(const Fn& hook) {
  return hook ? hook() : false;
}

// The engine's common steps (engine_steps.h).
using steps::Go;
using steps::Negative;
using steps::Replied;
using steps::Send;
using steps::State;
using steps::Awaited;
using steps::ClearRefusal;
using steps::SendKeepingTicks;
using steps::TimedOut;
using steps::ToTimeout;
inline std::string LanguageText(int row) { return steps::Text(row); }

// The parameter window's bar, kept here (its maximum is the parameter count).
extern std::int32_t ParamBarPosition;
void ShowParamBar(std::int32_t position);
void AdvanceParamBar();

// States of the list read (parameter_list_read.cpp).
void InstallListReadStates();

}  // namespace engine::params
