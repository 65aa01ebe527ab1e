/*
 * Function-local statics hold the one ParameterView and one ParameterCacheSeams the engine
 * reaches; each reset assigns an empty struct, dropping every installed hook.
 */
#include "core/engine/parameter_view.h"

#include "core/engine/parameter_cache_seams.h"

ParameterView& ParameterViewHooks() {
  static ParameterView view;
  return view;
}

void ResetParameterViewForTesting() { ParameterViewHooks() = ParameterView{}; }

ParameterCacheSeams& ParameterCacheHooks() {
  static ParameterCacheSeams seams;
  return seams;
}

void ResetParameterCacheSeamsForTesting() { ParameterCacheHooks() = ParameterCacheSeams{}; }
