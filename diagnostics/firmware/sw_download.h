#pragma once
// The firmware download: the flash library's exports as a table that tests
// replace, and the download machine that drives them one step a timer tick.
// The window only shows the model and forwards clicks. Qt-free.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/can/can_types.h"

namespace swdownload {

inline constexpr int kLibraryMissing = 511;  // library or one of its exports not found
inline constexpr int kFileCorrupted = 767;   // a package raised an exception while read
inline constexpr std::int32_t kImageBytes = 0x800000;
inline constexpr int kDescriptionBytes = 2400;
inline constexpr char kCaption[] = "Download Software Q47 V0.02";

// The error line's text of a result code; codes without a text give their number.
std::string StringError(int code);

// A file row's status: 0-6, anything else shows as 0.
enum RowStatus : int { Idle = 0, Loading = 1, Connecting = 2, Erase = 3, Writing = 4, Done = 5, Fail = 6 };
struct StatusLook {
  const char* text;
  bool red;     // shown in red
  bool window;  // window colour (empty status)
};
StatusLook LookOfStatus(int status);

// The lime bar's width for a progress value: in ten-thousandths with fine
// progress, else in hundredths; the product first, truncating.
int ProgressWidth(int columnWidth, std::int32_t progress, bool fine);

// What a library version offers.
struct VersionGates {
  bool fastDownload;  // above 65
  bool fineProgress;  // above 76: KV_FlashProgressHR
};
VersionGates GatesOfVersion(int version);

// The exports the window calls, with the library's signatures.
struct FlashExports {
  std::function<void(std::int16_t*)> Verburnex;
  std::function<std::uint8_t(const char*, std::int32_t*, std::uint8_t*, char*, std::uint8_t*, std::int32_t*)>
      ConfigFlashQ47;
  std::function<std::uint8_t()> GetNode;
  std::function<std::uint8_t(std::uint8_t, std::uint8_t)> InitFlash;
  std::function<std::uint8_t(std::uint8_t)> SetWaitDelayTransmission;  // optional
  std::function<std::uint8_t(const char*, std::uint8_t*, const char*)> BufferFlash;
  std::function<std::uint8_t(std::uint16_t, std::uint16_t, std::uint8_t)> SetIDInOut;
  std::function<std::uint8_t()> CloseFlash;
  std::function<std::uint8_t(const char*, std::uint16_t, std::uint8_t, std::uint32_t, std::uint8_t, std::uint8_t)>
      PassConfigCanVector;
  std::function<std::uint8_t(std::uint16_t, std::uint8_t, std::uint32_t, std::uint8_t, std::uint8_t)> ConfigCan;
  std::function<std::uint8_t(const char*)> Password;
  std::function<std::uint8_t()> ConnectStart;
  std::function<std::uint8_t(std::uint8_t)> ClearFlash;
  std::function<std::uint8_t(std::uint8_t)> ResetFlash2;
  std::function<std::uint8_t(std::int32_t*, std::uint8_t*)> FlashFlash;
  std::function<std::int32_t(std::int32_t*)> FlashProgressHR;  // needed above version 76
  std::function<std::uint8_t()> RemoveFlash;
};

// The library behind the table. Load binds every export the window always
// calls; a missing one counts as a missing library, and nothing stays loaded.
class FlashLibrary {
 public:
  virtual ~FlashLibrary() = default;
  virtual bool Load(FlashExports& exports) = 0;
  // Binds the fine progress export; false when the library lacks it.
  virtual bool BindFineProgress(FlashExports& exports) = 0;
  virtual void Unload() = 0;
  virtual bool Loaded() const = 0;
};

// libburnex.so from the program's folder.
std::unique_ptr<FlashLibrary> MakeBurnexLibrary();

// One file row of the grid.
struct FileRow {
  std::string path;
  std::string node;  // decimal, editable before OK
  int status = Idle;
  int progressWidth = 0;  // the lime bar, in pixels of column 0
};

enum class CloseButton { Cancel, Close, Abort };
enum class PanelButton { Ok, No, Add, Remove };

// What the machine needs of the window and the program.
struct DownloadHooks {
  std::function<std::vector<std::string>()> chooseFiles;  // the file dialog, for ADD FILE
  std::function<void()> repaint;                           // paint now, then yield once
  std::function<void()> closeWindow;
  std::function<void()> stopConnection;                    // the program's own connection and adapter
  std::function<std::uint8_t()> adapterKind;
  std::function<AdapterOpenArgs()> adapterArgs;
  std::function<std::optional<std::string>()> profilePassword;  // none without one
};

// What the window shows.
struct DownloadView {
  std::string caption = kCaption;
  std::vector<FileRow> rows;  // data rows; grid row r is rows[r - 1]
  int gridWidth = 400;        // set by the window
  int column0Width = 0;
  int column1Width = 46;
  bool rowControls = false;   // rows show their bar and status
  bool editable = false;      // nodes may be edited
  bool passwordPanel = false;
  std::string password;       // the masked edit's text
  bool fastDownloadOffered = false;
  bool fastDownloadChecked = true;
  bool confirmPanel = false;
  bool errorShown = false;
  std::string errorText;
  bool closeShown = false;
  CloseButton closeButton = CloseButton::Cancel;
  bool timerEnabled = false;
};

class DownloadMachine {
 public:
  static constexpr int kDefaultColumnWidth = 100;
  DownloadMachine(std::unique_ptr<FlashLibrary> library, DownloadHooks hooks);
  ~DownloadMachine();
  DownloadMachine(const DownloadMachine&) = delete;
  DownloadMachine& operator=(const DownloadMachine&) = delete;

  // The opening: the files chosen, state -1 run at once, the timer on.
  void Open(std::vector<std::string> files);
  void Tick();  // one state
  void Press(PanelButton button);
  void Close();  // the window closes, in any state

  std::int32_t DownloadState = -1;
  int Row() const { return row_; }
  int LastResult() const { return lastResult_; }
  bool LibraryLoaded() const { return library_->Loaded(); }
  bool ImageAllocated() const { return image_ != nullptr; }
  DownloadView& View() { return view_; }
  const DownloadView& View() const { return view_; }

 private:
  using Step = void (DownloadMachine::*)();
  void Reset();
  void LoadAndList();
  void Confirm();
  void Prepare();
  void EraseFlash();
  void StartWriting();
  void WriteStep();
  void Failed();
  void Ended();

  void Fail(int code);
  // Adds a row for `path` and reads its package; false (and failed) when not.
  bool ListFile(const std::string& path);
  int ConfigFile(const std::string& path);
  void SetStatus(int status);
  FileRow& Current() { return view_.rows.at(static_cast<std::size_t>(row_ - 1)); }

  std::unique_ptr<FlashLibrary> library_;
  DownloadHooks hooks_;
  DownloadView view_;
  FlashExports exports_;
  std::vector<std::string> chosen_;
  int row_ = 0;
  int lastResult_ = 0;
  bool fine_ = false;
  bool sendPassword_ = false;
  bool pressed_[4] = {};
  std::unique_ptr<std::uint8_t[]> image_;
  std::int32_t imageSize_ = 0;
  std::uint8_t signature_[6] = {};
  std::unique_ptr<char[]> descriptions_ = std::make_unique<char[]>(kDescriptionBytes);
  std::uint8_t protection_ = 0;
  std::int32_t extraValue_ = 0;
  std::int32_t progress_ = 0;
  std::uint8_t done_ = 0;
};

}  // namespace swdownload
