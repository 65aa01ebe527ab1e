#include "platform/ui/screen_fit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ui {

namespace {

// A title bar and thin borders: what window managers commonly draw.
constexpr QMargins kDefaultFrame(4, 30, 4, 4);

QMargins Decorations(const QWidget* w) {
  const QRect outer = w->frameGeometry();
  const QRect inner = w->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

bool Framed(const QMargins& m) { return m.top() > 0 || m.left() > 0; }

bool Manageable(const QWidget* w) {
  if (!w->isWindow()) return false;
  const Qt::WindowType type = w->windowType();
  return type == Qt::Window || type == Qt::Dialog;
}

QScreen* ScreenOf(const QWidget* w) {
  // The screen under the window's centre, else the one it belongs to.
  if (QScreen* s = QGuiApplication::screenAt(w->geometry().center())) return s;
  if (QScreen* s = w->screen()) return s;
  return QGuiApplication::primaryScreen();
}

}  // namespace

QRect PlaceInArea(const QRect& frame, const QRect& area, bool centre) {
  if (area.isEmpty()) return frame;
  QRect r(frame.topLeft(), frame.size().boundedTo(area.size()));
  if (centre) {
    r.moveCenter(area.center());
  } else {
    if (r.right() > area.right()) r.moveRight(area.right());
    if (r.bottom() > area.bottom()) r.moveBottom(area.bottom());
    if (r.left() < area.left()) r.moveLeft(area.left());
    if (r.top() < area.top()) r.moveTop(area.top());
  }
  // Centring a size of odd remainder may leave it a pixel out.
  r.moveLeft(std::clamp(r.left(), area.left(), area.right() - r.width() + 1));
  r.moveTop(std::clamp(r.top(), area.top(), area.bottom() - r.height() + 1));
  return r;
}

QMargins FrameMarginsEstimate(const QWidget* window) {
  if (window->windowFlags() & Qt::FramelessWindowHint) return {};
  const QMargins own = Decorations(window);
  if (Framed(own)) return own;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == window || !other->isVisible() || !Manageable(other)) continue;
    const QMargins m = Decorations(other);
    if (Framed(m)) return m;
  }
  return kDefaultFrame;
}

void FitToScreen(QWidget* window) {
  if (!window || !Manageable(window)) return;
  const QScreen* screen = ScreenOf(window);
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QMargins m = FrameMarginsEstimate(window);
  const QSize client = window->size();
  const QRect frame(window->frameGeometry().topLeft(), client.grownBy(m));
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  // A window that never chose its place is centred, as most say they are.
  const bool centre = !window->testAttribute(Qt::WA_Moved);
  const QRect placed = PlaceInArea(frame, area, centre);
  const QSize size = placed.size().shrunkBy(m);
  if (size != client) {
    // Too large for the screen: smaller, even below the size it asked for.
    window->setMinimumSize(window->minimumSize().boundedTo(size));
    window->resize(size);
  }
  // A window's position is its frame's top-left corner.
  if (placed.topLeft() != frame.topLeft() || centre) window->move(placed.topLeft());
}

}  // namespace ui
