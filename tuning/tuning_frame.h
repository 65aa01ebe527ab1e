#pragma once
// What the three tuning windows share on screen: what they read from the main
// window and the password dialog (installed by the wiring, since this folder
// may not include those windows), the controls they are built from, the
// hand-off of claimed replies to the user-interface thread, sending their
// requests, screenshots and text files.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/reply_processor.h"
#include "tuning/tuning_link.h"

class QLabel;
class QPushButton;
class QTableWidget;
struct RequestContext;

// What the tuning windows take from other windows. An empty member reads as
// nothing there (no text, locked, phase 0).
struct TuningWindowHooks {
  std::function<std::uint8_t()> BlinkPhase;        // the main window's blink phase
  std::function<std::string()> MainAlarmText;      // the main window's AlLabel
  std::function<std::string()> ControllerName;     // the main window's NameLabel
  std::function<bool()> TuningUnlocked;            // the password dialog's tuning code
  // The value dialog (" Insert Value: ", 0..maximum); nothing when cancelled.
  std::function<std::optional<double>(double maximum)> InsertValue;
};
TuningWindowHooks& TuningHooks();

namespace tuningui {

inline constexpr const char* kPictureFilter = "Bitmaps (*.bmp)|*.bmp";

// What the hooks read now (phase 0 and no text without them).
std::uint8_t BlinkPhaseNow();
std::string MainAlarmText();

// 0x00BBGGRR as the controller's tools write colours.
QColor ToColor(tuning::Colour colour);

QLabel* MakeLabel(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h);
QPushButton* MakeButton(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h);
// A two-state power button: checkable, green while active.
QPushButton* MakePowerButton(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h,
                             bool active);
// A blinking warning text in bold.
QLabel* MakeWarning(QWidget* parent, const char* name, const std::string& text, int x, int y, int w, int h);
// The completion picture (our own: a green tick), hidden.
QLabel* MakeCompletionImage(QWidget* parent, const char* name, int x, int y, int size);
void SetTextColour(QLabel* label, tuning::Colour colour);
// Sets a label's text only when it changed (cp1252 text).
void SetText(QLabel* label, const std::string& text);
// The same for a label of fixed size whose text may be longer: the font gets
// smaller (not below 6 points) until the text fits, on its lines where the
// label wraps words, else the text is cut with an ellipsis; the whole text
// is the tool tip.
void SetFittedText(QLabel* label, const std::string& text);
// A result grid: three columns, no headers, row 0 in the header colour.
QTableWidget* MakeResultGrid(QWidget* parent, const char* name, int rows, const int widths[3]);
void SetCell(QTableWidget* grid, int row, int column, const std::string& text);

// Sends a window's requests through the request builder, the window's
// fields filled in first.
void Send(const std::vector<tuning::TuningRequest>& requests, const std::function<void(RequestContext&)>& fill);
// The same with the fields a window's model fills in.
template <typename Model>
void SendFrom(Model& model, const std::vector<tuning::TuningRequest>& requests) {
  Send(requests, [&model](RequestContext& c) { model.FillRequestFields(c); });
}

// The window grabbed, scaled to its outer size, offered as `prefix` + the
// controller's name and saved as BMP where the user confirms.
void SaveScreenshot(QWidget* window, const std::string& prefix);
// Asks where and writes `text` whole (temporary file renamed over the
// target); a failure is reported to the user.
void SaveText(const std::string& caption, const std::string& filter, const std::string& defaultExt,
              const std::string& text);

// Hands "decode what the hook queued" to the user-interface thread: at most
// one hand-off waits at a time, however many replies arrive.
class ReplyRelay {
 public:
  void Post(QWidget* window, std::function<void()> drain);

 private:
  std::atomic<bool> posted_{false};
};

// The window a reply hook serves. The lock keeps the window alive while the
// receive thread claims a reply (the window may be deleted meanwhile); what
// it claims is decoded later through the window's own relay.
class ReplyTarget {
 public:
  // Claims a reply for the window, given the engine's current operation.
  using Claim = std::function<bool(const SdoReplyRecord& record, int operation)>;

  // Serves `window` from now on and puts `receive` in the engine's hook.
  void Attach(QWidget* window, ReplyHook hook, ReplyHookFn receive, ReplyRelay& relay, Claim claim,
              std::function<void()> drain);
  // Takes the hook out first, then the window.
  void Detach();
  // Receive thread: true when the window claimed the reply.
  bool Receive(const SdoReplyRecord& record);

 private:
  std::mutex mutex_;
  QWidget* window_ = nullptr;
  ReplyHook hook_ = ReplyHook::Count;
  ReplyRelay* relay_ = nullptr;
  Claim claim_;
  std::function<void()> drain_;
};

}  // namespace tuningui
