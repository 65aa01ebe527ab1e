/*
 * Drives flashing of firmware files over CAN through the dynamically loaded burnex library, as a
 * step machine behind a window. Each call of Tick dispatches on DownloadState to one step, which
 * does one stage and sets the next state. The stages are: reset; load the library and list the
 * chosen files; wait for the panel's buttons; then, for each row, prepare and connect, erase,
 * start writing and write until done, before moving to the next row or to the end. A failing
 * library call records its code through Fail, and the next tick shows its text. The window reads
 * view_ and reports presses through Press, while hooks_ supplies adapter settings, file choice and
 * repaints.
 */
#include "diagnostics/firmware/sw_download.h"

#include <charconv>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>

#include "burnex/burnex.h"
#include "platform/os/dynamic_library.h"

namespace swdownload {

std::string StringError(int code) {
  // The window's own texts; the front end's result texts differ for some codes.
  static const std::map<int, const char*> kTexts = {
      {0, "CAN_NO_ERROR"},
      {1, "CAN_OPEN_ERROR"},
      {2, "CAN_DEVICE_NOT_FOUND"},
      {3, "CAN_DRIVER_ERROR"},
      {4, "CAN_INVALID_PARAMETER"},
      {5, "CAN_DEVICE_NOT_ONLINE"},
      {6, "CAN_DEVICE_TIMEOUT"},
      {7, "CAN_TRANSMIT_BUFFER_BUSY"},
      {8, "CAN_RECEIVE_BUFFER_EMPTY"},
      {9, "CAN_THREAD_NOT_STARTED"},
      {10, "CAN_THREAD_ALREADY_STARTED"},
      {11, "CAN_BUFFER_OVERRUN"},
      {12, "CAN_DEVICE_NOT_INITIALIZED"},
      {13, "CAN_DEVICE_REMOVED"},
      {15, "CAN_DEVICE_ALREADY_IN_USE"},
      {16, "CAN_BUS_ERROR"},
      {17, "CAN_BUS_OFF"},
      {18, "CAN_ERROR_PASSIVE"},
      {19, "CAN_DATA_OVERRUN"},
      {20, "CAN_ERROR_WARNING"},
      {30, "CAN_SEND_ERROR"},
      {31, "CAN_SEND_NO_ACK"},
      {32, "CAN_ERR_CRITICAL_BUS"},
      {35, "CAN_THREAD_IS_BLOCKED"},
      {40, "CAN_DEVICE_NOT_LICENCED"},
      {41, "CAN_ACCESS_DENIED"},
      {50, "LIBRARY_NOT_FIND"},
      {51, "CAN_IDOUT_ERROR"},
      {52, "CAN_NODE_ERROR"},
      {53, "CAN_RISP_ERROR"},
      {56, "CONFIG_FLASH_ERROR"},
      {57, "PASSWORD_ERROR"},
      {58, "TIME_OUT"},
      {59, "VERIFY_ERROR"},
      {60, "FILE_TOO_LONG_ROW"},
      {61, "PREMATURE_END_OF_FILE"},
      {62, "WRONG_CHARACTER_IN_ROW"},
      {63, "WRONG_ROW_TYPE"},
      {64, "ROW_CHECKSUM_NOT_OK"},
      {65, "ERROR_OPENING_FILE"},
      {66, "WRONG_RAM_ADDRESS"},
      {67, "CONFLICT_WITH_CFI"},
      {100, "VCI_OK"},
      {101, "VCI_ERR"},
      {102, "VCI_HWSW_ERR"},
      {103, "VCI_SUPP_ERR"},
      {104, "VCI_PARA_ERR"},
      {105, "VCI_RES_ERR"},
      {106, "VCI_QUE_ERR"},
      {107, "VCI_TX_ERR"},
      {kLibraryMissing, "Not found burnex file!"},
      {kFileCorrupted, "File Corrupted!"},
  };
  const auto found = kTexts.find(code);
  // Codes without an entry come back as their decimal number; for example, 14 gives "14".
  return found != kTexts.end() ? found->second : std::to_string(code);
}

StatusLook LookOfStatus(int status) {
  static const StatusLook kLooks[] = {
      {"", false, true},           {"LOADING", false, false}, {"CONNECTING", false, false},
      {"ERASE", false, false},     {"WRITING", false, false}, {"DONE!", false, false},
      {"FAIL!", true, false},
  };
  // Statuses outside 0..Fail get the first entry's look instead of reading past the table.
  return status >= 0 && status <= Fail ? kLooks[status] : kLooks[0];
}

int ProgressWidth(int columnWidth, std::int32_t progress, bool fine) {
  // Widened to 64 bits so that a wide column times a fine progress value cannot overflow int. Fine
  // progress is in hundredths of a percent: a 300-wide column at 4550 gives 300*4550/10000 = 136,
  // and coarse progress at 45 gives 13500/100 = 135.
  const std::int64_t product = static_cast<std::int64_t>(columnWidth) * progress;
  return static_cast<int>(product / (fine ? 10000 : 100));
}

// The thresholds are strict: versions 66 through 76 offer fast download without fine progress, 77
// and above give both, and 65 and below give neither.
VersionGates GatesOfVersion(int version) { return {version > 65, version > 76}; }

namespace {

class BurnexLibrary final : public FlashLibrary {
 public:
  bool Load(FlashExports& exports) override {
    library_ = os::DynamicLibrary::Load("burnex");
    if (!library_) return false;
    // Every export but the wait-delay one must bind. A missing one clears all bound pointers and
    // unloads, so no half-bound table outlives a failed load.
    bool all = true;
    all &= Bind<decltype(KV_Verburnex)>(exports.Verburnex, "KV_Verburnex");
    all &= Bind<decltype(KV_ConfigFlashQ47)>(exports.ConfigFlashQ47, "KV_ConfigFlashQ47");
    all &= Bind<decltype(KV_GetNode)>(exports.GetNode, "KV_GetNode");
    all &= Bind<decltype(KV_InitFlash)>(exports.InitFlash, "KV_InitFlash");
    all &= Bind<decltype(KV_BufferFlash)>(exports.BufferFlash, "KV_BufferFlash");
    all &= Bind<decltype(KV_SetIDInOut)>(exports.SetIDInOut, "KV_SetIDInOut");
    all &= Bind<decltype(KV_CloseFlash)>(exports.CloseFlash, "KV_CloseFlash");
    all &= Bind<decltype(KV_PassConfigCanVector)>(exports.PassConfigCanVector, "KV_PassConfigCanVector");
    all &= Bind<decltype(KV_ConfigCan)>(exports.ConfigCan, "KV_ConfigCan");
    all &= Bind<decltype(KV_Password)>(exports.Password, "KV_Password");
    all &= Bind<decltype(KV_ConnectStart)>(exports.ConnectStart, "KV_ConnectStart");
    all &= Bind<decltype(KV_ClearFlash)>(exports.ClearFlash, "KV_ClearFlash");
    all &= Bind<decltype(KV_ResetFlash2)>(exports.ResetFlash2, "KV_ResetFlash2");
    all &= Bind<decltype(KV_FlashFlash)>(exports.FlashFlash, "KV_FlashFlash");
    all &= Bind<decltype(KV_RemoveFlash)>(exports.RemoveFlash, "KV_RemoveFlash");
    // This export is optional: its result is not counted, and Confirm checks the pointer before
    // calling it.
    Bind<decltype(KV_Set_wait_delay_trasmission)>(exports.SetWaitDelayTransmission, "KV_Set_wait_delay_trasmission");
    if (!all) {
      exports = {};
      library_.reset();
    }
    return all;
  }
  bool BindFineProgress(FlashExports& exports) override {
    // Bound separately, because only a library whose version claims fine progress is asked for it.
    return Bind<decltype(KV_FlashProgressHR)>(exports.FlashProgressHR, "KV_FlashProgressHR");
  }
  void Unload() override { library_.reset(); }
  bool Loaded() const override { return library_ != nullptr; }

 private:
  // `Fn` is the export's declared type; the address comes from the loaded library.
  template <typename Fn, typename Target>
  bool Bind(Target& target, const char* name) {
    Fn* bound = nullptr;
    // On failure the target is nulled, so a pointer left from an earlier load is never kept.
    if (!library_ || !library_->Bind(bound, name)) {
      target = nullptr;
      return false;
    }
    target = bound;
    return true;
  }
  std::unique_ptr<os::DynamicLibrary> library_;
};

}  // namespace

std::unique_ptr<FlashLibrary> MakeBurnexLibrary() { return std::make_unique<BurnexLibrary>(); }

DownloadMachine::DownloadMachine(std::unique_ptr<FlashLibrary> library, DownloadHooks hooks)
    : library_(std::move(library)), hooks_(std::move(hooks)) {}

DownloadMachine::~DownloadMachine() { Close(); }

void DownloadMachine::Open(std::vector<std::string> files) {
  chosen_ = std::move(files);
  DownloadState = -1;
  // This first call runs Reset at once, which moves the machine to state 0, so loading and listing
  // happen on the following tick.
  Tick();
  view_.timerEnabled = true;
}

void DownloadMachine::Tick() {
  static const std::pair<std::int32_t, Step> kStates[] = {
      {-1, &DownloadMachine::Reset},         {0, &DownloadMachine::LoadAndList},
      {1, &DownloadMachine::Confirm},        {2, &DownloadMachine::Prepare},
      {3, &DownloadMachine::EraseFlash},     {4, &DownloadMachine::StartWriting},
      {5, &DownloadMachine::WriteStep},      {255, &DownloadMachine::Failed},
      {256, &DownloadMachine::Ended},
  };
  // A state with no entry runs no step, so the machine stays there until something sets a listed
  // state.
  for (const auto& [state, step] : kStates) {
    if (state == DownloadState) {
      (this->*step)();
      return;
    }
  }
}

void DownloadMachine::Press(PanelButton button) { pressed_[static_cast<int>(button)] = true; }

void DownloadMachine::Close() {
  // With nothing loaded there are no exports to call, so a second Close, or the destructor after
  // one, does nothing.
  if (!library_->Loaded()) return;
  view_.timerEnabled = false;
  // The library's close joins its write job, so unloading right after is safe.
  exports_.CloseFlash();
  exports_.RemoveFlash();
  library_->Unload();
  // Cleared after unloading, so no pointer into the unloaded library remains for a later step.
  exports_ = {};
  image_.reset();
}

void DownloadMachine::Fail(int code) {
  lastResult_ = code;
  // The error is shown by Failed on the next tick, not here.
  DownloadState = 255;
}

void DownloadMachine::SetStatus(int status) {
  // row_ counts rows from 1, and 0 means no current row, so a status set before any row exists is
  // dropped.
  if (row_ >= 1 && row_ <= static_cast<int>(view_.rows.size())) Current().status = status;
}

void DownloadMachine::Reset() {
  view_.closeShown = false;
  view_.errorShown = false;
  for (bool& pressed : pressed_) pressed = false;
  view_.rowControls = false;
  view_.editable = false;
  row_ = 0;
  image_.reset();
  view_.rows.clear();
  view_.column0Width = view_.gridWidth - kDefaultColumnWidth - 50;
  view_.column1Width = 46;
  DownloadState = 0;
}

int DownloadMachine::ConfigFile(const std::string& path) {
  try {
    // Fills imageSize_, the signature, descriptions, protection and extra value for this file into
    // members. Any exception the library throws is reported as a corrupted file.
    return exports_.ConfigFlashQ47(path.c_str(), &imageSize_, signature_, descriptions_.get(), &protection_,
                                   &extraValue_);
  } catch (...) {
    return kFileCorrupted;
  }
}

bool DownloadMachine::ListFile(const std::string& path) {
  // The row is added before its configuration is read, and row_ points at it, so a failure marks
  // that file's own row.
  view_.rows.push_back({path, "", Idle, 0});
  row_ = static_cast<int>(view_.rows.size());
  const int result = ConfigFile(path);
  if (result != 0) {
    view_.rowControls = true;
    Fail(result);
    return false;
  }
  Current().node = std::to_string(exports_.GetNode());
  return true;
}

void DownloadMachine::LoadAndList() {
  if (hooks_.profilePassword) {
    if (auto password = hooks_.profilePassword()) {
      view_.passwordPanel = true;
      view_.password = std::move(*password);
    }
  }
  if (!library_->Loaded() && !library_->Load(exports_)) {
    Fail(kLibraryMissing);
    return;
  }
  std::int16_t version = 0;
  exports_.Verburnex(&version);
  view_.caption = std::string(kCaption) + "  Dll V" + std::to_string(version);
  const VersionGates gates = GatesOfVersion(version);
  view_.fastDownloadOffered = gates.fastDownload;
  fine_ = gates.fineProgress;
  if (fine_ && !library_->BindFineProgress(exports_)) {
    // A library that claims fine progress must have its export: nothing stays loaded.
    library_->Unload();
    exports_ = {};
    Fail(kLibraryMissing);
    return;
  }
  for (const std::string& path : chosen_) {
    // Listing stops at the first file that fails, leaving the machine in the failure state.
    if (!ListFile(path)) return;
  }
  view_.rowControls = true;
  view_.editable = true;
  view_.confirmPanel = true;
  DownloadState = 1;
}

void DownloadMachine::Confirm() {
  // Reads and clears a button's flag, so each press is acted on once. Within one tick, Add,
  // Remove, No and OK are taken in that order.
  auto take = [this](PanelButton button) {
    bool& pressed = pressed_[static_cast<int>(button)];
    return std::exchange(pressed, false);
  };
  if (take(PanelButton::Add)) {
    const std::vector<std::string> files = hooks_.chooseFiles ? hooks_.chooseFiles() : std::vector<std::string>{};
    for (const std::string& path : files) {
      if (!ListFile(path)) return;
    }
  }
  if (take(PanelButton::Remove) && !view_.rows.empty()) {
    view_.rows.pop_back();
    // Keeps row_ inside the shortened list; removing the last row leaves it at 0.
    if (row_ > static_cast<int>(view_.rows.size())) row_ = static_cast<int>(view_.rows.size());
  }
  if (take(PanelButton::No)) {
    view_.timerEnabled = false;
    if (hooks_.closeWindow) hooks_.closeWindow();
    return;
  }
  if (!take(PanelButton::Ok)) return;
  sendPassword_ = view_.passwordPanel;
  view_.passwordPanel = false;
  view_.confirmPanel = false;
  view_.editable = false;
  image_ = std::make_unique<std::uint8_t[]>(kImageBytes);
  imageSize_ = kImageBytes;
  row_ = 1;
  if (hooks_.stopConnection) hooks_.stopConnection();
  std::uint8_t kind = hooks_.adapterKind ? hooks_.adapterKind() : 0;
  if (kind == static_cast<std::uint8_t>(AdapterKind::IxxatV4)) kind = static_cast<std::uint8_t>(AdapterKind::IxxatV2);
  if (const int result = exports_.InitFlash(kind, 0); result != 0) {
    Fail(result);
    return;
  }
  // Fast download needs three things: the library's version offering it, its optional export
  // bound, and the user's check.
  if (view_.fastDownloadOffered && exports_.SetWaitDelayTransmission && view_.fastDownloadChecked) {
    exports_.SetWaitDelayTransmission(0);
  }
  DownloadState = 2;
}

void DownloadMachine::Prepare() {
  if (row_ < 1 || row_ > static_cast<int>(view_.rows.size())) {
    // Every file was removed before OK: nothing to write.
    DownloadState = 256;
    return;
  }
  SetStatus(Loading);
  if (hooks_.repaint) hooks_.repaint();
  const std::string path = Current().path;
  // The file is configured again so that the members hold this row's file and not the last one
  // listed.
  if (const int result = ConfigFile(path); result != 0) return Fail(result);
  if (const int result = exports_.BufferFlash(path.c_str(), image_.get(), "[LEVEL1]"); result != 0) {
    return Fail(result);
  }
  int node = -1;
  const std::string& text = Current().node;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), node);
  // The node text may have been edited, so it must be a whole decimal number in 0..127 with
  // nothing after it.
  if (error != std::errc() || end != text.data() + text.size() || node < 0 || node > 127) {
    return Fail(4);  // CAN_INVALID_PARAMETER: a node the boot loader cannot have
  }
  // The identifiers are offsets from the node: node 5 gives 0x605 and 0x585.
  exports_.SetIDInOut(static_cast<std::uint16_t>(0x600 + node), static_cast<std::uint16_t>(0x580 + node),
                      static_cast<std::uint8_t>(node));
  exports_.CloseFlash();
  const AdapterOpenArgs args = hooks_.adapterArgs ? hooks_.adapterArgs() : AdapterOpenArgs{};
  const std::uint8_t kind = hooks_.adapterKind ? hooks_.adapterKind() : 0;
  // Vector adapters go through their own open call with a fixed name; all other adapters go
  // through ConfigCan with the same arguments.
  const int opened = kind == static_cast<std::uint8_t>(AdapterKind::Vector)
                         ? exports_.PassConfigCanVector("KV Corvan", args.device, args.bitRate, args.hardware,
                                                        args.channel, args.spare)
                         : exports_.ConfigCan(args.device, args.bitRate, args.hardware, args.channel, args.spare);
  if (opened != 0) return Fail(opened);
  if (sendPassword_) exports_.Password(view_.password.c_str());
  SetStatus(Connecting);
  if (hooks_.repaint) hooks_.repaint();
  if (const int result = exports_.ConnectStart(); result != 0) return Fail(result);
  DownloadState = 3;
}

void DownloadMachine::EraseFlash() {
  SetStatus(Erase);
  if (const int result = exports_.ClearFlash(1); result != 0) return Fail(result);
  DownloadState = 4;
}

void DownloadMachine::StartWriting() {
  SetStatus(Writing);
  if (const int result = exports_.ResetFlash2(1); result != 0) return Fail(result);
  // Cleared so that WriteStep sees the finish flag only from this file's write.
  done_ = 0;
  DownloadState = 5;
}

void DownloadMachine::WriteStep() {
  if (const int result = exports_.FlashFlash(&progress_, &done_); result != 0) return Fail(result);
  // With fine progress, the high-resolution value replaces the one FlashFlash gave, matching
  // ProgressWidth's finer divisor.
  if (fine_) exports_.FlashProgressHR(&progress_);
  Current().progressWidth = ProgressWidth(view_.column0Width, progress_, fine_);
  // Each tick writes one step, and the machine stays in state 5 until the library reports done.
  if (done_ == 0) return;
  Current().progressWidth = view_.column0Width;
  SetStatus(Done);
  if (row_ < static_cast<int>(view_.rows.size())) {
    ++row_;
    DownloadState = 2;
    return;
  }
  DownloadState = 256;
  view_.closeButton = CloseButton::Close;
}

void DownloadMachine::Failed() {
  view_.passwordPanel = false;
  // The current row, if there is one, is marked failed; with no row, only the error text shows.
  SetStatus(RowStatus::Fail);
  view_.errorShown = true;
  view_.errorText = StringError(lastResult_);
  view_.closeButton = CloseButton::Abort;
  if (hooks_.repaint) hooks_.repaint();
  DownloadState = 256;
}

void DownloadMachine::Ended() {
  view_.timerEnabled = false;
  view_.closeShown = true;
  view_.confirmPanel = false;
}

}  // namespace swdownload
