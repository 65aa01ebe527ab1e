#include "platform/ui/ui_handoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/ui/dialog_service.h"

namespace ui {
namespace {
std::function<void(const std::string&)> g_sink;

// Work waits in our own queue, and an eventfd that the user-interface thread
// watches wakes it. Nothing of Qt is created or touched on the sending
// thread, and the queue's mutex orders the sender's writes before the
// user-interface thread's reads in a way every tool can see.
std::mutex g_queueMutex;
std::deque<std::function<void()>> g_queue;
std::atomic<int> g_wakeFd{-1};

void DrainUiQueue() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(g_queueMutex);
      if (g_queue.empty()) return;
      fn = std::move(g_queue.front());
      g_queue.pop_front();
    }
    try {
      fn();
    } catch (...) {
      ReportException(std::current_exception(), ReportTo::MessageWindow);
    }
  }
}

}  // namespace

void InstallUiQueue(QCoreApplication* app) {
  if (g_wakeFd.load() >= 0) return;
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return;  // the queued-call fallback of PostToUi remains
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
  QObject::connect(notifier, &QSocketNotifier::activated, app, [fd] {
    // One read takes the whole count and resets it (a second would only
    // find it empty: a system call per hand-off for nothing).
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(fd, &count, sizeof count);
    DrainUiQueue();
  });
  g_wakeFd.store(fd);
}

void UninstallUiQueue() {
  const int fd = g_wakeFd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void PostToUi(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;  // shutting down: nothing left to show it on
  {
    std::lock_guard lock(g_queueMutex);
    g_queue.push_back(std::move(fn));
  }
  const int fd = g_wakeFd.load();
  if (fd >= 0) {
    const std::uint64_t one = 1;
    if (::write(fd, &one, sizeof one) == sizeof one) return;
  }
  QMetaObject::invokeMethod(app, &DrainUiQueue, Qt::QueuedConnection);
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
    WriteUnshownMessage(text);
}

void WriteUnshownMessage(const std::string& text) { std::fprintf(stderr, "corvan: %s\n", text.c_str()); }

}  // namespace ui
