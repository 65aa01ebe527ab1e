#pragma once
// TFcache, the invisible form of the parameter-description cache: the file
// of the connected controller (named after NameLabel, in the folder "cache"
// of the working directory) over the Qt-free cache. User-interface thread.
//
// Engine seams it fills: EngineView::LoadCache (LoadFile, right after the
// controller's name); the list read's cache seams take SaveFile, AssignPar,
// CacheValid, CacheHasDefaults and EngineValueCopy from here.

#include <QWidget>
#include <string>
#include <vector>

#include "foundation/parameter_record.h"

class TFcache : public QWidget {
 public:
  explicit TFcache(QWidget* parent = nullptr);
  ~TFcache() override;

  // Writes the first ParameterCount records of `list`, with the default
  // table when DefaultTableValid is 1; false when the file could not be
  // written (reported in the message window).
  bool SaveFile(const std::vector<ParameterRecord>& list);
  // Reads the file of `controllerName` (NameLabel's text when empty).
  void LoadFile(const std::string& controllerName = {});
  std::size_t AssignPar(std::vector<ParameterRecord>& list);

  // The controller name of the last load (NameLabel's text then), which
  // names the file a later save writes.
  std::string ControllerName;
};

inline TFcache* Fcache = nullptr;
