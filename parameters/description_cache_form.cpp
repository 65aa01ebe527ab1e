/*
 * Connects the description cache to the engine. The constructor installs the engine's LoadCache
 * hook and the ParameterCacheHooks seams, each bound to this window or to the cache globals, and
 * the destructor clears them again. LoadFile remembers the controller name so a later SaveFile
 * writes the same file. Both fall back to the main window's NameLabel text when no name is given.
 */
#include "parameters/description_cache_form.h"

#include <QLabel>

#include "core/engine/connection_engine.h"
#include "core/engine/engine_records.h"
#include "core/engine/parameter_cache_seams.h"
#include "core/engine/main_globals.h"
#include "foundation/default_table_model.h"
#include "parameters/description_cache.h"
#include "parameters/main_window_link.h"
#include "platform/ui/cp1252.h"
#include "platform/ui/ui_handoff.h"

namespace {

std::string ControllerLabel() { return MainLabelText("NameLabel"); }

}  // namespace

TFcache::TFcache(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName("Fcache");
  setWindowTitle("Fcache");
  EngineViewHooks().LoadCache = [this](const std::string& name) { LoadFile(name); };
  ParameterCacheSeams& seams = ParameterCacheHooks();
  seams.CacheValid = [] { return CacheValid != 0; };
  seams.CacheHasDefaults = [] { return CacheHasDefaults != 0; };
  // The cached descriptions are copied into ParameterList while RecordsLock is held.
  seams.AssignPar = [this] {
    auto lock = RecordsLock();
    AssignPar(ParameterList);
  };
  // The list is copied under RecordsLock and written after the lock is released, so writing the
  // file does not hold it.
  seams.SaveFile = [this] {
    std::vector<ParameterRecord> list;
    {
      auto lock = RecordsLock();
      list = ParameterList;
    }
    SaveFile(list);
  };
  seams.SetEngineValueCopy = [](std::uint32_t value) { EngineValueCopy = value; };
  seams.EngineValueCopy = [] { return EngineValueCopy; };
}

TFcache::~TFcache() {
  EngineViewHooks().LoadCache = nullptr;
  ParameterCacheSeams& seams = ParameterCacheHooks();
  seams.CacheValid = nullptr;
  seams.CacheHasDefaults = nullptr;
  seams.AssignPar = nullptr;
  seams.SaveFile = nullptr;
  seams.SetEngineValueCopy = nullptr;
  seams.EngineValueCopy = nullptr;
}

// With a valid default table, the model's TotalWords is first set to the sum of its four counts. A
// write error goes to the message window, and the result is also returned.
bool TFcache::SaveFile(const std::vector<ParameterRecord>& list) {
  const std::optional<DefaultTableData> defaults = ValidDefaultTable();
  if (defaults) {
    auto lock = DefaultTableLock();
    DefaultTableModel& model = DefaultTableUnlocked();
    model.TotalWords = static_cast<std::uint16_t>(model.Par4Count + model.Par2Count + model.ParWCount +
                                                  model.ParP2Count);
  }
  std::string error;
  const std::string name = ControllerName.empty() ? ControllerLabel() : ControllerName;
  const bool ok = SaveCacheFile(CacheFilePath(WorkingPath(), name), list, ParameterCount, ValueTexts,
                                defaults, &error);
  if (!ok) ui::ShowInMessageWindow("The parameter cache could not be written: " + error);
  return ok;
}

void TFcache::LoadFile(const std::string& controllerName) {
  ControllerName = controllerName.empty() ? ControllerLabel() : controllerName;
  LoadCache(CacheFilePath(WorkingPath(), ControllerName));
}

// ParameterCount serves as the count, so copying happens only when it equals the cached record
// count.
std::size_t TFcache::AssignPar(std::vector<ParameterRecord>& list) { return ::AssignPar(list, ParameterCount); }
