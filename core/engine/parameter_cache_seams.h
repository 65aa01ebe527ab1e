#pragma once
// The parameter-description cache and the default table as the parameter
// list read sees them, until those parts exist; then they install these
// hooks. Installed and called on the user-interface thread; an empty hook is
// skipped (and reads as false).

#include <cstdint>
#include <functional>

struct ParameterCacheSeams {
  std::function<bool()> CacheValid;
  std::function<bool()> CacheHasDefaults;
  // Copies the cached descriptions and values into ParameterList (the first
  // ParameterCount records); the hook takes RecordsLock itself.
  std::function<void()> AssignPar;
  // TFcache::SaveFile with ParameterList (the hook takes RecordsLock itself).
  std::function<void()> SaveFile;
  // Customer defaults window: the list and its count handed over.
  std::function<void()> SetParamTable;
  // The value the engine keeps in the cache while it re-reads values; without
  // hooks the engine keeps it itself.
  std::function<void(std::uint32_t value)> SetEngineValueCopy;
  std::function<std::uint32_t()> EngineValueCopy;
  // The list is complete but the cache holds no default table: starts the
  // default-table download and returns true when it took over the engine;
  // without it (or on false) the read ends at the idle state.
  std::function<bool()> StartDefaultTableDownload;
};

ParameterCacheSeams& ParameterCacheHooks();

void ResetParameterCacheSeamsForTesting();
