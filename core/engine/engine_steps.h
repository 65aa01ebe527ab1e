#pragma once
// The small steps every state handler of the engine is written with: the
// state, the reply flags, the time-out and sending a request. For the
// operation files beside connection_engine.cpp; user-interface thread only.
// Qt-free.

#include <cstdint>
#include <string>

#include "core/engine/connection_engine.h"
#include "core/engine/engine_state.h"
#include "core/engine/request_builder.h"
#include "foundation/language_texts.h"

namespace engine::steps {

inline void Go(std::int32_t state) { ConnectionState.store(state); }
inline std::int32_t State() { return ConnectionState.load(); }
// True while the running tick holds back a refusal that came in after the
// tick routed refusals: the next tick routes it, as it routes one that came
// between ticks. Taken by a state, it would read as the state's answer.
bool RefusalHeldForNextTick();
inline bool Replied() { return ReplyReceived.load(std::memory_order_acquire) != 0 && !RefusalHeldForNextTick(); }
inline bool Negative() { return ReplyNegative.load() != 0; }
inline bool TimedOut() { return TickCount >= ReplyTimeoutTicks; }

// Sends request `code` and starts the reply wait again.
// Whatever answers it within this tick waits as a late reply would.
void HoldLateRefusals();
inline void Send(unsigned code, std::int32_t param) {
  HoldLateRefusals();
  PrepareTelegram(SdoRequestId.load(), code, param);
  TickCount = 0;
}

// The time-out state, which retries `State()` or gives up.
inline void ToTimeout() {
  TimedOutState = State();
  Go(254);
}

// Sends request `code` and leaves the reply wait running.
inline void SendKeepingTicks(unsigned code, std::int32_t param) {
  HoldLateRefusals();
  PrepareTelegram(SdoRequestId.load(), code, param);
}

// The ending every waiting state shares: true once its reply is there
// (`replied`); after `limit` ticks without it, `beforeTimeout` undoes what
// the state leaves behind and the time-out state takes over (it retries the
// state or gives up); false while the state waits.
template <typename Cleanup>
bool Awaited(bool replied, std::int32_t limit, Cleanup beforeTimeout) {
  if (replied) return true;
  if (TickCount >= limit) {
    beforeTimeout();
    ToTimeout();
  }
  return false;
}
template <typename Cleanup>
bool Awaited(Cleanup beforeTimeout) {
  return Awaited(Replied(), ReplyTimeoutTicks, beforeTimeout);
}
inline bool Awaited() {
  return Awaited([] {});
}

// What a command's wait leaves behind at its time-out: the refusal flag, and
// refusals routed again.
inline void ClearRefusal() {
  ReplyNegative.store(0);
  AbortEnabled.store(1);
}

inline std::string Text(int row) {
  const EngineView& v = EngineViewHooks();
  return v.Text ? v.Text(row) : std::string(BuiltInLanguageText(row));
}

inline void Warning(const std::string& text) {
  if (EngineViewHooks().WarningBox) EngineViewHooks().WarningBox(text);
}

inline void Message(const std::string& text, const std::string& caption) {
  if (EngineViewHooks().MessageWindow) EngineViewHooks().MessageWindow(text, caption);
}

inline std::string LeadingBlanksRemoved(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace engine::steps
