/*
 * Hands out one process-wide hook record, built on first use.
 */
#include "diagnostics/service/service_hooks.h"

ServiceSources& ServiceHooks() {
  static ServiceSources hooks;
  return hooks;
}
