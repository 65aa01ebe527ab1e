/*
 * Keeps one process-wide RequestSecrets behind a mutex; readers get a copy, and a writer replaces
 * the whole value.
 */
#include "core/engine/request_secrets.h"

#include <mutex>

namespace {
std::mutex g_secretsMutex;
RequestSecrets g_secrets;
}  // namespace

RequestSecrets CurrentRequestSecrets() {
  std::lock_guard lock(g_secretsMutex);
  return g_secrets;
}

void SetRequestSecrets(const RequestSecrets& secrets) {
  std::lock_guard lock(g_secretsMutex);
  g_secrets = secrets;
}
