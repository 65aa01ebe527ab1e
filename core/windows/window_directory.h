#pragma once
// The windows of the other window folders that the main window and its
// dialogs open. This folder may not include those folders, so each window is
// found by the name of its global form pointer: the wiring registers, once at
// start, how to read every such pointer. The pointers are read at each use, so
// windows created or re-created later need nothing new. An unregistered name,
// or a window that does not exist (yet), reads as null. User-interface thread.

#include <QWidget>
#include <functional>
#include <string_view>

namespace windows {

using WindowReader = std::function<QWidget*()>;

// The window registered under `globalName`, or null.
QWidget* Find(std::string_view globalName);
// Registers how to read `globalName`'s pointer; null takes the name out.
void Register(std::string_view globalName, WindowReader reader);
// Takes every name out (program end, tests).
void ClearRegistered();

// Stands for another folder's global form pointer in this folder's code, so
// that the code reads as it would with the pointer itself.
class OpenedWindow {
 public:
  constexpr explicit OpenedWindow(const char* globalName) : name_(globalName) {}
  operator QWidget*() const { return Find(name_); }
  QWidget* operator->() const { return Find(name_); }
  const char* Name() const { return name_; }

 private:
  const char* name_;
};

// The windows this folder opens, each under its global pointer's name.
namespace opened {
// Parameters.
inline constexpr OpenedWindow ParamForm{"ParamForm"};
inline constexpr OpenedWindow CustDef{"CustDef"};
inline constexpr OpenedWindow FrmDefault{"FrmDefault"};
inline constexpr OpenedWindow FOpenCsV{"FOpenCsV"};
// Diagnostics and service.
inline constexpr OpenedWindow TestForm{"TestForm"};
inline constexpr OpenedWindow AlarmForm{"AlarmForm"};
inline constexpr OpenedWindow PVaccForm{"PVaccForm"};
inline constexpr OpenedWindow RamForm{"RamForm"};
inline constexpr OpenedWindow E2pForm{"E2pForm"};
inline constexpr OpenedWindow MDataForm{"MDataForm"};
inline constexpr OpenedWindow SetHmForm{"SetHmForm"};
inline constexpr OpenedWindow MonitorCanbus{"MonitorCanbus"};
inline constexpr OpenedWindow FrmRMenu{"FrmRMenu"};
inline constexpr OpenedWindow FSWDownload{"FSWDownload"};
inline constexpr OpenedWindow FViewtrbForm{"FViewtrbForm"};
inline constexpr OpenedWindow FReplyTrace{"FReplyTrace"};
inline constexpr OpenedWindow FCheckUpdates{"FCheckUpdates"};
inline constexpr OpenedWindow FRemoteConnection{"FRemoteConnection"};
// CANopen.
inline constexpr OpenedWindow FCanOpen{"FCanOpen"};
inline constexpr OpenedWindow FrmPDOMap{"FrmPDOMap"};
// Tuning.
inline constexpr OpenedWindow FMotorAcq{"FMotorAcq"};
inline constexpr OpenedWindow FSensAcq{"FSensAcq"};
inline constexpr OpenedWindow FTorqueMap{"FTorqueMap"};
// Bench.
inline constexpr OpenedWindow FKvBench{"FKvBench"};
}  // namespace opened

}  // namespace windows
