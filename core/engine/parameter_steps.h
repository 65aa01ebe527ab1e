#pragma once
// Steps the parameter states of the connection engine share (the list read
// and the write, store, file and command operations). Internal to the engine;
// user-interface thread. Qt-free.

#include <cstdint>
#include <string>

#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/engine_state.h"
#include "core/engine/parameter_cache_seams.h"
#include "core/engine/parameter_view.h"
#include "core/engine/request_builder.h"
#include "parameters/language_texts.h"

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

inline std::string LanguageText(int row) {
  if (V().Text) return V().Text(row);
  return std::string(BuiltInLanguageText(row));
}

inline void Go(std::int32_t state) { ConnectionState.store(state); }
inline std::int32_t State() { return ConnectionState.load(); }
inline bool Replied() { return ReplyReceived.load(std::memory_order_acquire) != 0; }
inline bool Negative() { return ReplyNegative.load() != 0; }
inline bool TimedOut() { return TickCount >= ReplyTimeoutTicks; }

inline void Send(unsigned code, std::int32_t param) {
  PrepareTelegram(SdoRequestId.load(), code, param);
  TickCount = 0;
}
inline void SendKeepingTicks(unsigned code, std::int32_t param) { PrepareTelegram(SdoRequestId.load(), code, param); }

// A time-out: the state is remembered for the retry.
inline void ToTimeout() {
  TimedOutState = State();
  Go(254);
}

// Waits for the reply: true when it is there; on a time-out goes to 254.
inline bool AwaitReply() {
  if (Replied()) return true;
  if (TimedOut()) ToTimeout();
  return false;
}

// The parameter window's bar, kept here (its maximum is the parameter count).
extern std::int32_t ParamBarPosition;
void ShowParamBar(std::int32_t position);
void AdvanceParamBar();

// States of the list read (parameter_list_read.cpp).
void InstallListReadStates();

}  // namespace engine::params
