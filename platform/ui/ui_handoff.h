#pragma once
// The one way for any thread to hand work to the user-interface thread.
// PostToUi never blocks and never waits for the user-interface thread.

#include <exception>
#include <functional>
#include <string>

class QCoreApplication;

namespace ui {

// Queues fn to run on the user-interface thread. Safe from any thread; an
// exception thrown by fn is caught there and reported (ReportException).
void PostToUi(std::function<void()> fn);

bool OnUiThread();

// The user-interface side of PostToUi: call once on the user-interface
// thread when the application object exists (ui::Application does), and
// uninstall before it goes. Without it PostToUi falls back to Qt's queued calls.
void InstallUiQueue(QCoreApplication* app);
void UninstallUiQueue();

// Where exceptions caught at an event boundary go.
enum class ReportTo {
  ExceptionBox,   // the modal exception box (dialog service)
  MessageWindow,  // the non-modal message window
};

// Describes the exception and shows it; never throws. Call on the
// user-interface thread (PostToUi does this for you).
void ReportException(std::exception_ptr error, ReportTo where);
std::string DescribeException(std::exception_ptr error);

// The message window installs itself here; until then reports go to stderr.
void SetMessageWindowSink(std::function<void(const std::string&)> sink);
void ShowInMessageWindow(const std::string& text);
// Where a message no window can show goes, so that none is lost without a
// trace: standard error, one line.
void WriteUnshownMessage(const std::string& text);

}  // namespace ui
