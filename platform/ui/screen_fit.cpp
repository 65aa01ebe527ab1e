#include "platform/ui/screen_fit.h"

#include <QApplication>
#include <QBoxLayout>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#if defined(CORVAN_HAVE_XCB)
#include <xcb/xcb.h>
#include <xcb/xproto.h>
#endif

#include "platform/ui/x11_connection.h"

namespace ui {

namespace {

// A title bar and thin borders: what window managers commonly draw.
constexpr QMargins kDefaultFrame(4, 30, 4, 4);

bool Framed(const QMargins& m) { return m.top() > 0 || m.left() > 0; }

// The decorations `w` has, as its native window knows them: it reads them
// again as the window manager changes them, where Qt's frame of the widget
// keeps those it had at its last move or resize (none for a window shown
// again and moved before the window manager framed it around its inside,
// which moved it no more). Hidden and unframed, it keeps those it had last.
QMargins Decorations(const QWidget* w) {
  if (const QWindow* handle = w->windowHandle(); handle != nullptr && handle->handle() != nullptr) {
    const QMargins now = handle->frameMargins();
    if (w->isVisible() || Framed(now)) return now;
  }
  const QRect outer = w->frameGeometry();
  const QRect inner = w->geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

bool Manageable(const QWidget* w) {
  if (!w->isWindow()) return false;
  const Qt::WindowType type = w->windowType();
  return type == Qt::Window || type == Qt::Dialog;
}

// User-interface thread only.
bool g_fitWindows = false;
QRect g_screenArea;
struct Reserved {
  QPointer<QWidget> owner;
  QRect band;
};
Reserved g_reserved;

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

// The widgets a layout places, in it and in the layouts nested in it.
void LaidOut(QLayout* layout, std::vector<QWidget*>& into) {
  for (int i = 0; i < layout->count(); ++i) {
    QLayoutItem* item = layout->itemAt(i);
    if (QWidget* w = item->widget()) {
      if (!w->isHidden() && !w->isWindow()) into.push_back(w);
    } else if (QLayout* inner = item->layout()) {
      LaidOut(inner, into);
    }
  }
}

// A group box's title, where its style draws it, lies inside the box.
bool TitleFits(const QGroupBox* box) {
  if (box->title().isEmpty()) return true;
  QStyleOptionGroupBox option;
  option.initFrom(box);
  option.text = box->title();
  option.textAlignment = box->alignment();
  option.lineWidth = 1;
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  if (box->isFlat()) option.features |= QStyleOptionFrame::Flat;
  if (box->isCheckable()) option.subControls |= QStyle::SC_GroupBoxCheckBox;
  const QStyle* style = box->style();
  for (const QStyle::SubControl part : {QStyle::SC_GroupBoxLabel, QStyle::SC_GroupBoxCheckBox})
    if ((option.subControls & part) && !box->rect().contains(style->subControlRect(QStyle::CC_GroupBox, &option, part, box)))
      return false;
  return true;
}

// The least room a control takes whole: what a layout gives it at the
// least (its own minimum, else the one its content asks for), and for text
// that wraps the height its width needs.
bool Whole(QWidget* w) {
  const QSize least = QWidgetItem(w).minimumSize();
  if (w->width() < least.width() || w->height() < least.height()) return false;
  return !w->hasHeightForWidth() || w->height() >= w->heightForWidth(w->width());
}

// Whether the controls of `container` stay whole and apart as its layout
// placed them: each inside the container, no two laid over each other, each
// at least the size it needs (see Whole), and the same inside each one that
// lays out controls of its own.
bool WholeAndApart(QWidget* container) {
  for (QWidget* child : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (!child->isWindow() && !child->isHidden() && !container->rect().contains(child->geometry())) return false;
  QLayout* layout = container->layout();
  if (!layout) return true;
  std::vector<QWidget*> placed;
  LaidOut(layout, placed);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    QWidget* w = placed[i];
    if (w->layout()) {
      auto* box = qobject_cast<QGroupBox*>(w);
      if ((box && !TitleFits(box)) || !WholeAndApart(w)) return false;
    } else if (!Whole(w)) {
      return false;
    }
    for (std::size_t j = i + 1; j < placed.size(); ++j)
      if (w->geometry().intersects(placed[j]->geometry())) return false;
  }
  return true;
}

// Tries a laid-out window at `size`, below what its layout asks for: its
// layout gives up spacing, and controls that can take less than it asked.
// True, the window left at that size, when every control stays whole and
// apart there; else the window gets its size back.
bool ShrinksWhole(QWidget* window, const QSize& size) {
  QLayout* layout = window->layout();
  // Controls placed by position keep their places; a hidden window's
  // nested layouts would not follow.
  if (!layout || !window->isVisible()) return false;
  // A layout that holds the window at its own size would undo it.
  const QLayout::SizeConstraint holds = layout->sizeConstraint();
  if (holds == QLayout::SetFixedSize || holds == QLayout::SetMinimumSize || holds == QLayout::SetMinAndMaxSize)
    return false;
  const QSize before = window->size();
  const QSize least = window->minimumSize();
  window->setMinimumSize(least.boundedTo(size));
  window->resize(size);
  layout->activate();
  if (window->size() == size && WholeAndApart(window)) return true;
  window->setMinimumSize(least);
  window->resize(before);
  layout->activate();
  return false;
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

// The window's frame with decorations `m`. Until the window manager has
// framed a window just shown, the frame Qt reports is the window alone;
// before a window is created, its position is its frame's.
QRect FrameOf(const QWidget* window, const QMargins& m) {
  if (!window->testAttribute(Qt::WA_WState_Created)) return {window->frameGeometry().topLeft(), window->size().grownBy(m)};
  return window->geometry().marginsAdded(m);
}

// The part of `area` below `band`; the whole area where nothing is left.
QRect Below(const QRect& area, const QRect& band) {
  QRect below = area;
  below.setTop(std::max(area.top(), band.bottom() + 1));
  return below.isEmpty() ? area : below;
}

// The part of `area` the window with frame `frame` may take: the part below
// the reserved band when the window, placed in the whole area, would lie
// over it.
QRect ClearOfBand(const QWidget* window, const QRect& frame, const QRect& area, bool centre) {
  const QRect& band = g_reserved.band;
  if (!g_reserved.owner || g_reserved.owner == window || band.isEmpty()) return area;
  const QRect there = PlaceInArea(frame, area, centre);
  return there.intersects(band) ? Below(area, band) : area;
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
  // The largest the windows shown have: a window manager frames windows of
  // a fixed size more thinly than those that can be resized (no handle), and
  // a window fitted with the thinner frame would stick out by the difference.
  QMargins largest;
  bool found = false;
  for (const QWidget* other : QApplication::topLevelWidgets()) {
    if (other == window || !other->isVisible() || !Manageable(other)) continue;
    const QMargins m = Decorations(other);
    if (!Framed(m)) continue;
    largest = {std::max(largest.left(), m.left()), std::max(largest.top(), m.top()),
               std::max(largest.right(), m.right()), std::max(largest.bottom(), m.bottom())};
    found = true;
  }
  return found ? largest : kDefaultFrame;
}

namespace {

// Where the window's frame really is: as the X server has it, where Qt's
// reports of a window manager's moves may lag behind on a loaded machine.
QRect RealFrame(const QWidget* window);

// Notes that the program moved the window's frame to `frame` from `from`;
// `again`: the move puts right what a window manager made of an earlier one.
void NoteIntended(QWidget* window, QPoint frame, QPoint from, bool again);

// Moves the window's frame, with decorations `m`, to `to`. A window not
// created yet is moved by its frame's corner; once created, by its inside
// less the decorations Qt knows of, none before the window manager has
// framed it: placed by its inside then, the decorations it gets cannot push
// its title bar above where its frame was meant to be. Qt's frame of the
// widget, stale or not (see Decorations), is what move() adds.
void MoveFrame(QWidget* window, QPoint to, const QMargins& m, bool again = false) {
  const QPoint frame = to;
  const QPoint from = RealFrame(window).topLeft();
  if (window->testAttribute(Qt::WA_WState_Created))
    to += QPoint(m.left(), m.top()) - (window->geometry().topLeft() - window->frameGeometry().topLeft());
  window->move(to);
  NoteIntended(window, frame, from, again);
}

// FitToArea; `centre`: the window is centred in what it may take, else moved
// the least distance that brings it there; `at`: where its frame really is,
// where Qt may not know yet. Returns where its frame was placed.
QPoint Fit(QWidget* window, const QRect& area, bool centre, std::optional<QPoint> at = std::nullopt) {
  if (!window || !Manageable(window) || area.isEmpty()) return {};
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return window->pos();
  const QMargins m = FrameMarginsEstimate(window);
  QRect frame = FrameOf(window, m);
  if (at) frame.moveTopLeft(*at);
  const QRect clear = ClearOfBand(window, frame, area, centre);
  const QSize client = window->size();
  const QSize room = clear.size().shrunkBy(m);
  QScrollArea* scroll = ScrollOf(window);
  if (scroll) {
    // The window chose a new size since it was fitted: its content takes it.
    QWidget* content = scroll->widget();
    if (content && !content->layout() && client != window->property(kFittedSize).toSize())
      content->setMinimumSize(client);
  } else if (const QSize need = NeededSize(window); need.width() > room.width() || need.height() > room.height()) {
    // Scrolled only where the controls would not stay whole and apart.
    if (!ShrinksWhole(window, client.boundedTo(room))) scroll = Scroll(window);
  }
  QSize wanted = client;
  if (scroll && scroll->widget()) {
    const QWidget* content = scroll->widget();
    const QSize need = content->minimumSize().expandedTo(content->minimumSizeHint());
    wanted = wanted.expandedTo(WithScrollBars(scroll, need, room));
    window->setMaximumSize(window->maximumSize().expandedTo(wanted));
  }
  const QRect placed = PlaceInArea(QRect(frame.topLeft(), wanted.grownBy(m)), clear, centre);
  const QSize size = placed.size().shrunkBy(m);
  if (size != client || scroll) {
    // Too large for the screen: smaller, even below the size it asked for.
    // One that scrolls can be made as small as its scroll area allows.
    const QSize least = scroll ? window->minimumSizeHint() : window->minimumSize();
    window->setMinimumSize(least.boundedTo(size));
    window->resize(size);
  }
  if (scroll) window->setProperty(kFittedSize, size);
  if (placed.topLeft() != frame.topLeft() || centre) MoveFrame(window, placed.topLeft(), m);
  return placed.topLeft();
}

// Whether the shown window `window` lies over the reserved band, where it
// really is.
bool OverTheBand(const QWidget* window) {
  const QRect& band = g_reserved.band;
  if (!g_reserved.owner || window == g_reserved.owner || band.isEmpty()) return false;
  if (!Manageable(window) || !window->isVisible()) return false;
  return RealFrame(window).intersects(band);
}

// Windows moved, judged where they rest when their move has ended. The end
// of a move is what the program can tell of it: under X a drag by the title
// bar is the window manager's, and it reports no button release to the
// program (some window managers report no move until the drag ends, others
// every step of it), so the pointer's buttons are asked of the display
// server. A move has ended when no button is held and the window has really
// stayed where it is for kSettleMs since that was seen: a window manager
// that was still dragging has then let go, and a window moved by code alone
// rests that long after its last step. A pause in a drag, however long,
// holds a button. Qt's reports of the move, which a loaded window manager
// sends late, only tell that the window may have moved.
constexpr int kSettleMs = 100;
struct Moving {
  QPointer<QWidget> window;
  QPoint at;      // where it really was when last looked at
  qint64 since;   // since when it has been there with no button held
};
std::vector<Moving> g_moving;
// Where the program moved windows to, by their frame, and where from,
// watched for kMoveWatchMs once the window is on the screen (up to
// kLongestWatchMs in all): a loaded window manager may frame and place a
// window seconds after it was asked to, later than the window first rests,
// and a starved one puts a window just shown on the screen seconds late,
// framing and placing it only then. One
// that frames a window as it maps it may take the place asked for as the
// window's own where it was meant as its frame's, or the other way round
// (which of the two it does can depend on how soon it gets to the window):
// the window then rests its decorations away from where it was meant, and
// is moved there again, its decorations now known; once for each move, as a
// window manager that always reads the place so would be answered without
// end. Still where it was moved from, never seen where it was meant, the
// move has not been answered yet, or was refused: it is not a move of the
// technician's, and is left alone. Seen where it was meant and then moved on
// with no pointer button seen held since (a drag of the technician's holds
// one; the watch looks for it even while nothing moves, so a window manager
// that reports a drag only at its end is told too), the window manager has
// thought again: answering it would start an endless exchange, so the
// window is left where it puts it.
constexpr int kMoveWatchMs = 3000;
constexpr int kLongestWatchMs = 20000;
struct Intended {
  QPointer<QWidget> window;
  QPoint frame;
  QPoint from;
  qint64 until;
  std::optional<QPoint> rested;  // where it rested when last judged
  bool reached;  // seen where it was meant to be
  bool again;    // moved there again already
  bool pressed = false;  // a pointer button seen held since the move
  bool titleBack = false;  // moved to bring its title bar back on the screen
  qint64 latest = 0;  // the end of `until`, however late the window comes on
};
std::vector<Intended> g_intended;
QPointer<QTimer> g_settleTimer;
PointerButtonsSource g_buttonsSource = nullptr;
ClockSource g_clockSource = nullptr;
ShownSource g_shownSource = nullptr;

qint64 NowMs() {
  if (g_clockSource) return g_clockSource();
  static QElapsedTimer clock;
  if (!clock.isValid()) clock.start();
  return clock.elapsed();
}

void CheckMovedWindows();

void ArmSettleTimer(qint64 ms) {
  if (!g_settleTimer) {
    g_settleTimer = new QTimer(QCoreApplication::instance());
    g_settleTimer->setSingleShot(true);
    QObject::connect(g_settleTimer, &QTimer::timeout, &CheckMovedWindows);
  }
  const int wait = static_cast<int>(std::clamp<qint64>(ms, 1, kSettleMs));
  if (!g_settleTimer->isActive() || g_settleTimer->remainingTime() > wait) g_settleTimer->start(wait);
}

Intended* IntendedFor(const QWidget* window) {
  const auto it =
      std::find_if(g_intended.begin(), g_intended.end(), [window](const Intended& i) { return i.window == window; });
  return it == g_intended.end() ? nullptr : &*it;
}

bool IsMoving(const QWidget* window) {
  return std::any_of(g_moving.begin(), g_moving.end(), [window](const Moving& m) { return m.window == window; });
}

// The window was really seen at `at`.
void Seen(const QWidget* window, QPoint at) {
  if (Intended* meant = IntendedFor(window); meant && meant->frame == at) meant->reached = true;
}

// Looks at the shown window until it rests.
void Watch(QWidget* window) {
  // Not counted as seen yet: right after the program's own move, Qt may
  // tell the place asked for rather than the window's.
  if (!IsMoving(window)) g_moving.push_back({window, RealFrame(window).topLeft(), NowMs()});
  ArmSettleTimer(kSettleMs);
}

void NoteIntended(QWidget* window, QPoint frame, QPoint from, bool again) {
  // Moved there again, it is still the move that brought its title bar back.
  const Intended* before = IntendedFor(window);
  const bool titleBack = again && before != nullptr && before->titleBack;
  std::erase_if(g_intended, [window](const Intended& i) { return !i.window || i.window == window; });
  g_intended.push_back({window, frame, from, NowMs() + kMoveWatchMs, from, frame == from, again});
  g_intended.back().titleBack = titleBack;
  g_intended.back().latest = NowMs() + kLongestWatchMs;
  // Shown already, it may not move at all: looked at once it rests.
  if (window->isVisible()) Watch(window);
}

// Whether the window, its frame at `at`, has its title bar where it cannot
// be reached to drag it: any of its height outside `area`, or none of its
// width inside.
bool TitleBarOff(const QWidget* window, QPoint at, const QRect& area) {
  const QMargins m = FrameMarginsEstimate(window);
  if (m.top() <= 0 || area.isEmpty()) return false;
  const QRect bar(at, QSize(window->width() + m.left() + m.right(), m.top()));
  return bar.top() < area.top() || bar.bottom() > area.bottom() || bar.right() < area.left() ||
         bar.left() > area.right();
}

// Judges the window `window` resting with its frame at `at`: whether the
// program's move of it went astray, then whether it lies over the band or
// has its title bar off the screen.
void Rested(QWidget* window, QPoint at) {
  // The window manager's own move: left alone, unless its title bar is off.
  bool windowManagersMove = false;
  if (Intended* meant = IntendedFor(window)) {
    const QMargins m = Decorations(window);
    // Not framed yet, as Qt knows it: the window manager is not done with
    // it, and its decorations are not known. Judged again as it changes.
    if (!Framed(m) && !(window->windowFlags() & Qt::FramelessWindowHint)) {
      meant->rested.reset();
      return;
    }
    meant->rested = at;
    const QPoint title(m.left(), m.top());
    const bool titleOff = at - meant->frame == title || meant->frame - at == title;
    if (at == meant->frame) {
      meant->reached = true;
    } else if (at == meant->from && !meant->reached) {
      return;  // not answered yet, or refused
    } else if (titleOff && !meant->again) {
      MoveFrame(window, meant->frame, m, true);
      return;
    } else {
      const bool thoughtAgain = meant->reached && !meant->pressed;
      // The window manager answering the move that brought the title bar
      // back by putting the window back, or reading it the other way round
      // again: answered again, it would answer without end.
      const bool insists = meant->titleBack && !meant->pressed && (titleOff || at == meant->from);
      std::erase_if(g_intended, [window](const Intended& i) { return i.window == window; });
      if (insists) return;
      // Read the same way again, or moved on by the window manager after it
      // showed the window where it was meant: left where it was put. Else a
      // move of its own: a drag of the technician's, or the window manager
      // placing it anew.
      windowManagersMove = titleOff || thoughtAgain;
    }
  }
  if (!g_fitWindows || !Manageable(window)) return;
  const QRect area = ScreenArea(window);
  // A short drag reported only at its end may have held its button between
  // two looks: whoever moved it, a title bar off the screen is brought back.
  const bool barOff = TitleBarOff(window, at, area);
  if (!barOff && (windowManagersMove || !OverTheBand(window))) return;
  // From where the move really ended, moved only as far as the screen and
  // the band ask.
  const bool moved = Fit(window, area, false, at) != at;
  if (Intended* placed = IntendedFor(window); placed != nullptr && moved && barOff) placed->titleBack = true;
}

void CheckMovedWindows() {
  const qint64 now = NowMs();
  // Not on the screen yet: the window manager has not answered the move.
  for (Intended& i : g_intended)
    if (i.window && i.window->isVisible() && !ShownByWindowSystem(i.window))
      i.until = std::max(i.until, std::min(now + kMoveWatchMs, i.latest));
  std::erase_if(g_intended, [now](const Intended& i) { return !i.window || now >= i.until; });
  std::erase_if(g_moving, [](const Moving& m) { return !m.window || !m.window->isVisible(); });
  // A window moved by the program is looked at until its watch ends, whether
  // or not Qt reports that the window manager moved it.
  qint64 watchEnds = kSettleMs;
  for (Intended& i : g_intended) {
    if (!i.window->isVisible() || IsMoving(i.window)) continue;
    watchEnds = std::min(watchEnds, i.until - now);
    const QPoint at = RealFrame(i.window).topLeft();
    if (at == i.frame) i.reached = true;
    if (at != i.rested) Watch(i.window);
  }
  const bool unpressed = std::any_of(g_intended.begin(), g_intended.end(), [](const Intended& i) { return !i.pressed; });
  const bool held = (!g_moving.empty() || unpressed) && PointerButtons() != Qt::NoButton;
  // What moves next may be dragged by the technician.
  if (held)
    for (Intended& i : g_intended) i.pressed = true;
  if (g_moving.empty()) {
    if (!g_intended.empty()) ArmSettleTimer(watchEnds);
    return;
  }
  if (held) {
    // Still dragging.
    for (Moving& m : g_moving) m.since = now;
    ArmSettleTimer(kSettleMs);
    return;
  }
  std::vector<std::pair<QPointer<QWidget>, QPoint>> ended;
  qint64 next = kSettleMs;
  for (auto it = g_moving.begin(); it != g_moving.end();) {
    const QPoint at = RealFrame(it->window).topLeft();
    Seen(it->window, at);
    if (at != it->at) {
      it->at = at;
      it->since = now;
    }
    const qint64 quiet = now - it->since;
    if (quiet >= kSettleMs) {
      ended.emplace_back(it->window, at);
      it = g_moving.erase(it);
    } else {
      next = std::min(next, kSettleMs - quiet);
      ++it;
    }
  }
  for (const auto& [window, at] : ended)
    if (window) Rested(window, at);
  if (!g_moving.empty()) ArmSettleTimer(next);
  else if (!g_intended.empty()) ArmSettleTimer(kSettleMs);
}

#if defined(CORVAN_HAVE_XCB)
// The buttons held as the X server knows them; none when the program is not
// on X.
std::optional<Qt::MouseButtons> XPointerButtons() {
  xcb_connection_t* connection = X11Connection();
  if (!connection) return std::nullopt;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (!screen) return std::nullopt;
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screen->root), nullptr);
  if (!reply) return std::nullopt;
  const std::uint16_t mask = reply->mask;
  std::free(reply);
  Qt::MouseButtons buttons;
  if (mask & XCB_BUTTON_MASK_1) buttons |= Qt::LeftButton;
  if (mask & XCB_BUTTON_MASK_2) buttons |= Qt::MiddleButton;
  if (mask & XCB_BUTTON_MASK_3) buttons |= Qt::RightButton;
  return buttons;
}
#endif

QRect RealFrame(const QWidget* window) {
  const QMargins m = FrameMarginsEstimate(window);
#if defined(CORVAN_HAVE_XCB)
  xcb_connection_t* connection = X11Connection();
  if (connection && window->testAttribute(Qt::WA_WState_Created)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t id = NativeWindowOf(window);
    if (screen && id != 0) {
      xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
          connection, xcb_translate_coordinates(connection, id, screen->root, 0, 0), nullptr);
      if (reply) {
        const QPoint inside(reply->dst_x, reply->dst_y);
        std::free(reply);
        return {inside - QPoint(m.left(), m.top()), window->size().grownBy(m)};
      }
    }
  }
#endif
  return FrameOf(window, m);
}

}  // namespace

void FitToArea(QWidget* window, const QRect& area) {
  // A window that never chose its place is centred, as most say they are.
  if (window) Fit(window, area, !window->testAttribute(Qt::WA_Moved));
}

QRect FrameOf(const QWidget* window) { return FrameOf(window, FrameMarginsEstimate(window)); }

QRect BelowReservedBand(const QWidget* window, const QRect& area) {
  const QRect band = ReservedBand(window);
  return band.isEmpty() ? area : Below(area, band);
}

void MoveFrameTo(QWidget* window, QPoint frameTopLeft) {
  if (window != nullptr) MoveFrame(window, frameTopLeft, FrameMarginsEstimate(window));
}

QRect ReservedBand(const QWidget* window) {
  if (!g_fitWindows || !g_reserved.owner || g_reserved.owner == window) return {};
  return g_reserved.band;
}

void KeepClearAfterMove(QWidget* window) {
  if (!window || !window->isVisible()) return;
  // Judged once the window really rests (CheckMovedWindows): a window the
  // program moved, and while windows are fitted every window it fits, so
  // that none rests over the band or with its title bar off the screen.
  if (IntendedFor(window) || (g_fitWindows && Manageable(window))) Watch(window);
}

int MovesPending() {
  std::erase_if(g_moving, [](const Moving& m) { return !m.window; });
  return static_cast<int>(g_moving.size());
}

void SetClockSource(ClockSource source) { g_clockSource = source; }

void SetShownSource(ShownSource source) { g_shownSource = source; }

bool ShownByWindowSystem(const QWidget* window) {
  if (window == nullptr) return false;
  if (g_shownSource) return g_shownSource(window);
  const QWindow* handle = window->windowHandle();
  return handle != nullptr && handle->isExposed();
}

void SetPointerButtonsSource(PointerButtonsSource source) { g_buttonsSource = source; }

Qt::MouseButtons PointerButtons() {
  if (g_buttonsSource) return g_buttonsSource();
#if defined(CORVAN_HAVE_XCB)
  if (const auto buttons = XPointerButtons()) return *buttons;
#endif
  return QGuiApplication::mouseButtons();
}

void FitToScreen(QWidget* window) {
  if (!window || !Manageable(window)) return;
  FitToArea(window, ScreenArea(window));
}

void SetFitWindowsToScreen(bool on) { g_fitWindows = on; }

bool FitsWindowsToScreen() { return g_fitWindows; }

void SetScreenArea(const QRect& area) { g_screenArea = area; }

QRect ScreenArea(const QWidget* window) {
  if (!g_screenArea.isEmpty()) return g_screenArea;
  const QScreen* screen = window ? ScreenOf(window) : QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

void KeepClear(QWidget* owner, const QRect& band) {
  g_reserved = {owner, owner ? band : QRect()};
  if (!g_fitWindows || !owner || band.isEmpty()) return;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window != owner && window->isVisible() && Manageable(window) &&
        FrameOf(window, FrameMarginsEstimate(window)).intersects(band))
      FitToScreen(window);
}

QScrollArea* ScrollOf(const QWidget* window) {
  return window ? window->findChild<QScrollArea*>(kScrollName, Qt::FindDirectChildrenOnly) : nullptr;
}

}  // namespace ui
