/*
 * Hands out Qt's X11 connection and a top-level widget's current native window; each answers null
 * or 0 wherever Qt has none to give.
 */
#include "platform/ui/x11_connection.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#ifdef CORVAN_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#endif

namespace ui {

xcb_connection_t* X11Connection() {
#ifdef CORVAN_HAVE_XCB
  // The platform name is checked first, so a platform other than xcb answers null even when it
  // offers an X11 interface of its own.
  if (qGuiApp == nullptr || QGuiApplication::platformName() != "xcb") return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
#else
  return nullptr;
#endif
}

std::uint32_t NativeWindowOf(const QWidget* window) {
  if (window == nullptr || !window->testAttribute(Qt::WA_WState_Created)) return 0;
  const QWindow* handle = window->windowHandle();
  // A QWindow without a platform window is turned away here, because winId() would create that
  // platform window rather than report that none exists.
  if (handle == nullptr || handle->handle() == nullptr) return 0;
  return static_cast<std::uint32_t>(handle->winId());
}

}  // namespace ui
