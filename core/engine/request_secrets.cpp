#include "core/engine/request_secrets.h"

#include <mutex>

namespace {
std::mutex g_mutex;
RequestSecrets g_secrets;
}  // namespace

RequestSecrets CurrentRequestSecrets() {
  std::lock_guard lock(g_mutex);
  return g_secrets;
}

void SetRequestSecrets(const RequestSecrets& secrets) {
  std::lock_guard lock(g_mutex);
  g_secrets = secrets;
}
