#include "platform/ui/screen_fit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <vector>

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

constexpr const char* kScrollName = "ScreenFitScroll";
constexpr const char* kContentName = "ScreenFitContent";
// The size the window was last given here, to tell it from one it chose.
constexpr const char* kFittedSize = "screenFitSize";

// The bottom-right corner of what the widget's visible controls cover.
QSize Extent(const QWidget* widget) {
  const QRect controls = widget->childrenRect();
  return controls.isEmpty() ? QSize(0, 0) : QSize(controls.right() + 1, controls.bottom() + 1);
}

// The smallest size at which the window's controls keep their places
// without overlapping: what its layout needs (or the size it is fixed at),
// and for controls placed by position what encloses them.
QSize NeededSize(const QWidget* window) {
  if (auto* main = qobject_cast<const QMainWindow*>(window)) {
    // Its layout holds the bars and the central widget's smallest size.
    const QSize laidOut = main->layout() ? main->layout()->totalMinimumSize() : QSize(0, 0);
    const QWidget* central = main->centralWidget();
    if (!central || central->layout()) return laidOut;
    return laidOut.expandedTo(Extent(central) + (window->size() - central->size()));
  }
  if (const QLayout* layout = window->layout()) return window->minimumSize().expandedTo(layout->totalMinimumSize());
  return Extent(window);
}

// Moves the window's content, at the size it needs, into a scroll area that
// fills the window: every control keeps its place and size and can be
// scrolled to, where shrinking would lay controls over each other or cut them.
QScrollArea* Scroll(QWidget* window) {
  auto* main = qobject_cast<QMainWindow*>(window);
  if (main && !main->centralWidget()) return nullptr;
  auto* scroll = new QScrollArea(window);
  scroll->setObjectName(kScrollName);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Tab still goes from control to control, the area scrolling to each.
  scroll->setFocusPolicy(Qt::NoFocus);
  if (main) {
    QWidget* central = main->centralWidget();
    if (!central->layout()) central->setMinimumSize(central->size());
    scroll->setWidget(main->takeCentralWidget());
    main->setCentralWidget(scroll);
    scroll->show();
    return scroll;
  }
  const QSize need = NeededSize(window);
  // In the window before the controls move, so that they stay in its tab order.
  auto* content = new QWidget;
  content->setObjectName(kContentName);
  // Controls placed by position keep the room the window gave them.
  content->setMinimumSize(window->layout() ? need : need.expandedTo(window->size()));
  scroll->setWidget(content);
  struct Moved {
    QWidget* widget;
    QRect place;
    bool hidden;
  };
  std::vector<Moved> moved;
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (child != scroll && !child->isWindow()) moved.push_back({child, child->geometry(), child->isHidden()});
  // The layout takes the controls it places along; those placed by
  // position keep their geometry.
  if (QLayout* layout = window->layout()) content->setLayout(layout);
  for (const Moved& m : moved) {
    if (m.widget->parentWidget() == window) {
      m.widget->setParent(content);
      m.widget->setGeometry(m.place);
    }
    m.widget->setVisible(!m.hidden);
  }
  auto* fill = new QVBoxLayout(window);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(scroll);
  scroll->show();
  return scroll;
}

// The size that shows `need` of scrolled content whole where `room` allows:
// a scroll bar takes room from the other direction.
QSize WithScrollBars(const QScrollArea* scroll, const QSize& need, const QSize& room) {
  const int across = scroll->verticalScrollBar()->sizeHint().width();
  const int along = scroll->horizontalScrollBar()->sizeHint().height();
  bool wide = need.width() > room.width();
  bool tall = need.height() > room.height();
  tall = tall || (wide && need.height() + along > room.height());
  wide = wide || (tall && need.width() + across > room.width());
  return need + QSize(tall ? across : 0, wide ? along : 0);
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

void FitToArea(QWidget* window, const QRect& area) {
  if (!window || !Manageable(window) || area.isEmpty()) return;
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  const QMargins m = FrameMarginsEstimate(window);
  const QSize client = window->size();
  const QSize room = area.size().shrunkBy(m);
  QScrollArea* scroll = ScrollOf(window);
  if (scroll) {
    // The window chose a new size since it was fitted: its content takes it.
    QWidget* content = scroll->widget();
    if (content && !content->layout() && client != window->property(kFittedSize).toSize())
      content->setMinimumSize(client);
  } else if (const QSize need = NeededSize(window); need.width() > room.width() || need.height() > room.height()) {
    scroll = Scroll(window);
  }
  QSize wanted = client;
  if (scroll && scroll->widget()) {
    const QWidget* content = scroll->widget();
    const QSize need = content->minimumSize().expandedTo(content->minimumSizeHint());
    wanted = wanted.expandedTo(WithScrollBars(scroll, need, room));
    window->setMaximumSize(window->maximumSize().expandedTo(wanted));
  }
  const QRect frame(window->frameGeometry().topLeft(), client.grownBy(m));
  // A window that never chose its place is centred, as most say they are.
  const bool centre = !window->testAttribute(Qt::WA_Moved);
  const QRect placed = PlaceInArea(QRect(frame.topLeft(), wanted.grownBy(m)), area, centre);
  const QSize size = placed.size().shrunkBy(m);
  if (size != client) {
    // Too large for the screen: smaller, even below the size it asked for.
    window->setMinimumSize(window->minimumSize().boundedTo(size));
    window->resize(size);
  }
  if (scroll) window->setProperty(kFittedSize, size);
  // A window's position is its frame's top-left corner.
  if (placed.topLeft() != frame.topLeft() || centre) window->move(placed.topLeft());
}

void FitToScreen(QWidget* window) {
  if (!window || !Manageable(window)) return;
  if (const QScreen* screen = ScreenOf(window)) FitToArea(window, screen->availableGeometry());
}

QScrollArea* ScrollOf(const QWidget* window) {
  return window ? window->findChild<QScrollArea*>(kScrollName, Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace ui
