#include "platform/ui/x11_connection.h"

#include <QGuiApplication>

#ifdef CORVAN_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#endif

namespace ui {

xcb_connection_t* X11Connection() {
#ifdef CORVAN_HAVE_XCB
  if (qGuiApp == nullptr || QGuiApplication::platformName() != "xcb") return nullptr;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
#else
  return nullptr;
#endif
}

}  // namespace ui
