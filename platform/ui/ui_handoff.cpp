#include "platform/ui/ui_handoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <stdexcept>

#include "platform/ui/dialog_service.h"

namespace ui {
namespace {
std::function<void(const std::string&)> g_sink;
}

void PostToUi(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // shutting down: nothing left to show it on
  QMetaObject::invokeMethod(
      app,
      [fn = std::move(fn)]() {
        try {
          fn();
        } catch (...) {
          ReportException(std::current_exception(), ReportTo::MessageWindow);
        }
      },
      Qt::QueuedConnection);
}

bool OnUiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

std::string DescribeException(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
  return {};
}

void ReportException(std::exception_ptr error, ReportTo where) {
  try {
    const std::string text = DescribeException(error);
    if (where == ReportTo::ExceptionBox)
      ShowExceptionBox(text);
    else
      ShowInMessageWindow(text);
  } catch (...) {
    std::fputs("corvan: failed to report an exception\n", stderr);
  }
}

void SetMessageWindowSink(std::function<void(const std::string&)> sink) { g_sink = std::move(sink); }

void ShowInMessageWindow(const std::string& text) {
  if (g_sink)
    g_sink(text);
  else
    std::fprintf(stderr, "corvan: %s\n", text.c_str());
}

}  // namespace ui
