#pragma once
// Calls of the remote protocol's units into the windows: an empty hook is
// skipped (and asks as false). Qt-free.

#include <string>
#include <utility>

#include "core/engine/connection_engine.h"
#include "core/remote/remote_transport.h"
#include "foundation/language_texts.h"

namespace remote::hooks {

inline EngineView& Engine() { return EngineViewHooks(); }
inline RemoteView& Window() { return RemoteViewHooks(); }

template <typename Fn, typename... Args>
void Fire(const Fn& hook, Args&&... args) {
  if (hook) hook(std::forward<Args>(args)...);
}
template <typename Fn, typename... Args>
bool Asked(const Fn& hook, Args&&... args) {
  return hook ? hook(std::forward<Args>(args)...) : false;
}

// A language text by row: the loaded one, else the built-in one.
inline std::string Language(int row) {
  if (Engine().Text) return Engine().Text(row);
  return std::string(BuiltInLanguageText(row));
}

}  // namespace remote::hooks
