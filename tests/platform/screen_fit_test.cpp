#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/screen_fit.h"
#include "tests/support/window_test.h"

namespace {

TEST(PlaceInArea, KeepsFramesInsideTheArea) {
  const QRect area(0, 0, 1600, 1000);
  struct Case {
    const char* what;
    QRect frame;
    bool centre;
    QRect placed;
  };
  const std::vector<Case> cases = {
      {"inside stays", {100, 100, 400, 300}, false, {100, 100, 400, 300}},
      {"off the bottom moves up", {100, 900, 400, 300}, false, {100, 700, 400, 300}},
      {"off the right and the top", {1500, -20, 400, 300}, false, {1200, 0, 400, 300}},
      {"centred", {0, 0, 400, 300}, true, {600, 350, 400, 300}},
      {"too tall shrinks to the area", {50, 300, 400, 1200}, false, {50, 0, 400, 1000}},
      {"too large both ways, centred", {0, 0, 2000, 1100}, true, {0, 0, 1600, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ui::PlaceInArea(c.frame, area, c.centre), c.placed);
  }
  // An area that does not start at the origin (a panel above it).
  EXPECT_EQ(ui::PlaceInArea({10, 0, 200, 100}, {0, 40, 800, 560}, false), QRect(10, 40, 200, 100));
}

TEST(FitToScreen, CentresUnplacedWindowsAndShrinksThoseTooLarge) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();

  // Never placed and larger than the screen: within it, on its centre.
  QWidget big(nullptr, Qt::Window);
  big.setFixedSize(area.width() + 300, area.height() / 2);
  ui::FitToScreen(&big);
  const QMargins m = ui::FrameMarginsEstimate(&big);
  EXPECT_LE(big.width() + m.left() + m.right(), area.width());
  EXPECT_EQ(big.height(), area.height() / 2);
  EXPECT_TRUE(area.contains(QRect(big.pos(), big.size().grownBy(m))));
  EXPECT_NEAR(big.pos().x() + (big.width() + m.left() + m.right()) / 2, area.center().x(), 1);

  // Placed by itself partly below the screen: moved up, size kept.
  QWidget placed(nullptr, Qt::Window);
  placed.resize(200, 100);
  placed.move(area.left() + 20, area.bottom() - 50);
  ui::FitToScreen(&placed);
  EXPECT_EQ(placed.size(), QSize(200, 100));
  EXPECT_EQ(placed.pos().x(), area.left() + 20);
  const QMargins pm = ui::FrameMarginsEstimate(&placed);
  EXPECT_LE(placed.pos().y() + 100 + pm.top() + pm.bottom(), area.bottom() + 1);

  // Child widgets are not windows: left alone.
  QWidget child(&placed);
  child.setGeometry(5000, 5000, 10, 10);
  ui::FitToScreen(&child);
  EXPECT_EQ(child.geometry(), QRect(5000, 5000, 10, 10));
}

TEST(FitToArea, ControlsThatCannotShrinkWithTheWindowAreScrolledToNotCut) {
  const QRect area(0, 0, 1024, 768);
  // LaidOutHeld: a layout that holds the window at its own size.
  enum Kind { ByPosition, LaidOut, LaidOutFixed, LaidOutHeld };
  struct Case {
    const char* what;
    Kind kind;
    QSize size;
    bool scrolls;
    // Laid out: each button's least width, the spacing (-1: the style's),
    // and whether each sits in a box with a title wider than the button.
    int least = 200;
    int spacing = -1;
    bool titled = false;
  };
  const std::vector<Case> cases = {
      {"placed by position, too wide", ByPosition, {1280, 640}, true},
      {"placed by position, too tall", ByPosition, {600, 900}, true},
      {"placed by position, fits", ByPosition, {900, 620}, false},
      {"laid out at a fixed size", LaidOutFixed, {1382, 795}, true, 440},
      {"laid out, its layout can shrink", LaidOut, {1382, 795}, false},
      // Three buttons of 320 px, the spacing and the margins ask for 1042
      // px; the 1020 px the screen leaves fit them, but not three of 340.
      {"laid out, whole with less spacing than asked", LaidOut, {1042, 795}, false, 320, 30},
      {"laid out, its buttons would be cut", LaidOut, {1102, 795}, true, 340, 30},
      {"laid out, held at the size its layout asks for", LaidOutHeld, {1042, 795}, true, 320, 30},
      {"laid out in boxes whose titles would be cut", LaidOut, {1382, 795}, true, 200, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window(nullptr, Qt::Window);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < 3; ++i) {
      buttons.push_back(new QPushButton(QString::fromStdString("Button " + std::to_string(i)), &window));
      buttons.back()->setObjectName(QString::fromStdString("b" + std::to_string(i)));
    }
    if (c.kind == ByPosition) {
      // The last one in the far corner.
      buttons[0]->setGeometry(8, 8, 100, 30);
      buttons[1]->setGeometry(c.size.width() / 2, c.size.height() / 2, 100, 30);
      buttons[2]->setGeometry(c.size.width() - 108, c.size.height() - 38, 100, 30);
      window.resize(c.size);
    } else {
      auto* row = new QHBoxLayout(&window);
      row->setContentsMargins(11, 11, 11, 11);
      row->setSpacing(c.spacing);
      for (QPushButton* b : buttons) {
        b->setMinimumWidth(c.least);
        if (c.titled) {
          auto* box = new QGroupBox(QString(40, QLatin1Char('W')), &window);
          (new QVBoxLayout(box))->addWidget(b);
          row->addWidget(box);
        } else {
          row->addWidget(b);
        }
      }
      if (c.kind == LaidOutHeld) row->setSizeConstraint(QLayout::SetFixedSize);
      if (c.kind == LaidOutFixed) {
        window.setFixedSize(c.size);
      } else {
        window.resize(c.size);
      }
    }
    // A tab order of the window's own.
    QWidget::setTabOrder(buttons[2], buttons[0]);
    QWidget::setTabOrder(buttons[0], buttons[1]);
    window.show();
    const QRect before = buttons[2]->geometry();
    ui::FitToArea(&window, area);
    test::Pump();

    const QMargins m = ui::FrameMarginsEstimate(&window);
    EXPECT_TRUE(area.contains(QRect(window.pos(), window.size().grownBy(m))));
    QScrollArea* scroll = ui::ScrollOf(&window);
    EXPECT_EQ(scroll != nullptr, c.scrolls);
    if (c.scrolls && scroll) {
      EXPECT_TRUE(scroll->widget()->isAncestorOf(buttons[2]));
      if (c.kind == ByPosition) EXPECT_EQ(buttons[2]->geometry(), before);
      // Its content scrolls: the window can be made smaller still.
      EXPECT_LT(window.minimumWidth(), 200);
      EXPECT_LT(window.minimumHeight(), 200);
    }
    for (const std::string& fault : test::UnreachableControls(&window)) ADD_FAILURE() << fault;
    for (const std::string& fault : test::LayoutFaults(&window)) ADD_FAILURE() << fault;
    std::vector<QWidget*> order;
    QWidget* w = buttons[2];
    do {
      if (std::find(buttons.begin(), buttons.end(), w) != buttons.end()) order.push_back(w);
      w = w->nextInFocusChain();
    } while (w && w != buttons[2]);
    EXPECT_EQ(order, (std::vector<QWidget*>{buttons[2], buttons[0], buttons[1]})) << "the tab order is kept";
  }
}

TEST(FitToArea, AScrolledWindowThatAsksForANewSizeScrollsOverIt) {
  QWidget window(nullptr, Qt::Window);
  auto* far = new QPushButton("Far", &window);
  far->setObjectName("far");
  far->setGeometry(1100, 500, 100, 30);
  window.resize(1210, 540);
  window.show();
  ui::FitToArea(&window, QRect(0, 0, 1024, 768));
  ASSERT_NE(ui::ScrollOf(&window), nullptr);
  EXPECT_TRUE(test::UnreachableControls(&window).empty());

  // Shown again grown further (as a window showing more of itself does).
  window.hide();
  far->move(1300, 700);
  window.resize(1410, 740);
  window.show();
  ui::FitToArea(&window, QRect(0, 0, 1024, 768));
  test::Pump();
  EXPECT_LE(window.width(), 1024);
  for (const std::string& fault : test::UnreachableControls(&window)) ADD_FAILURE() << fault;
}

// The program fits each window as it is shown, after the window's own show
// handler has sized it.
TEST(FitToScreen, AWindowIsFittedAsItIsShown) {
  auto* app = dynamic_cast<ui::Application*>(QCoreApplication::instance());
  ASSERT_NE(app, nullptr);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  app->SetFitWindowsToScreen(true);
  {
    QWidget window(nullptr, Qt::Window);
    auto* far = new QPushButton("Far", &window);
    far->setObjectName("far");
    far->setGeometry(area.width() + 100, area.height() + 100, 100, 30);
    window.resize(area.width() + 210, area.height() + 140);
    window.show();
    test::Pump();
    EXPECT_NE(ui::ScrollOf(&window), nullptr);
    EXPECT_TRUE(area.contains(QRect(window.pos(), window.size().grownBy(ui::FrameMarginsEstimate(&window)))));
    EXPECT_TRUE(far->isVisible());
    for (const std::string& fault : test::UnreachableControls(&window)) ADD_FAILURE() << fault;
  }
  app->SetFitWindowsToScreen(false);
}


// A window kept on top at the top of a 1024 x 768 screen reserves a band:
// the windows that would lie over it go below it, placed again when it is
// reserved and as they are shown, the others stay where they are; freed, or
// with its window gone, it holds no window off.
TEST(KeepClear, WindowsThatWouldLieOverTheBandGoBelowIt) {
  const QRect screen(0, 0, 1024, 768);
  ui::SetScreenArea(screen);
  ui::SetFitWindowsToScreen(true);
  auto strip = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
  strip->setGeometry(112, 0, 800, 85);
  strip->show();
  const QRect band(112, 0, 801, 111);

  struct Case {
    const char* what;
    QRect frame;     // placed by position, before the band is reserved
    bool goesBelow;  // else it stays where it is
  };
  const std::vector<Case> cases = {
      {"over the band", {100, 40, 400, 300}, true},
      {"over the band, too tall for the room below it", {300, 20, 400, 720}, true},
      {"beside it", {930, 20, 80, 200}, false},
      {"below it", {100, 300, 400, 300}, false},
  };
  std::vector<std::unique_ptr<QWidget>> windows;
  for (const Case& c : cases) {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->show();
    test::Pump();
    window->move(c.frame.topLeft());
    window->resize(c.frame.size().shrunkBy(ui::FrameMarginsEstimate(window.get())));
    ASSERT_EQ(window->frameGeometry(), c.frame);
    windows.push_back(std::move(window));
  }
  ui::KeepClear(strip.get(), band);
  test::Pump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const QRect frame = windows[i]->frameGeometry();
    if (c.goesBelow) {
      EXPECT_EQ(frame.top(), band.bottom() + 1);
      EXPECT_EQ(frame.left(), c.frame.left());
      EXPECT_TRUE(screen.contains(frame));
    } else {
      EXPECT_EQ(frame, c.frame);
    }
  }
  EXPECT_EQ(strip->geometry(), QRect(112, 0, 800, 85)) << "the band's own window stays";

  // Shown while the band is reserved, never placed: centred below it, where
  // centred on the screen it would lie over it.
  auto ShownCentred = [] {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
    window->resize(600, 620);
    window->show();
    test::Pump();
    return window;
  };
  auto later = ShownCentred();
  EXPECT_GT(later->frameGeometry().top(), band.bottom());
  EXPECT_TRUE(screen.contains(later->frameGeometry()));
  EXPECT_NEAR(later->frameGeometry().center().y(), (band.bottom() + 1 + screen.bottom()) / 2, 1);

  // Freed: centred on the whole screen again, over where the band was.
  ui::KeepClear(strip.get(), {});
  EXPECT_LT(ShownCentred()->frameGeometry().top(), band.bottom());
  // Its window gone: the same.
  ui::KeepClear(strip.get(), band);
  strip.reset();
  EXPECT_LT(ShownCentred()->frameGeometry().top(), band.bottom());

  ui::SetFitWindowsToScreen(false);
  ui::SetScreenArea({});
}

// A window manager as the program may meet one, over a shown window: each
// time the window's frame comes where the program put it, the window
// manager puts it elsewhere `lateMs` after (as a window manager that reads
// the place asked for the other way round, or refuses it, does).
class PutsElsewhere : public QObject {
 public:
  // Where the frame goes from the place `asked`: nullopt leaves it there.
  using Rule = std::function<std::optional<QPoint>(QPoint asked)>;
  PutsElsewhere(QWidget* window, Rule rule, int lateMs = 0) : window_(window), rule_(std::move(rule)), lateMs_(lateMs) {
    window->installEventFilter(this);
  }
  ~PutsElsewhere() override {
    if (window_) window_->removeEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Move || !window_) return false;
    const QPoint at = window_->frameGeometry().topLeft();
    if (at == last_) return false;
    if (const std::optional<QPoint> to = rule_(at)) {
      ++answered;
      last_ = *to;
      QTimer::singleShot(lateMs_, window_, [w = window_, to = *to] { w->move(to); });
    }
    return false;
  }
  int answered = 0;

 private:
  QPointer<QWidget> window_;
  Rule rule_;
  int lateMs_;
  std::optional<QPoint> last_;
};

// The pointer's buttons and the clock, as the tests below stand for them,
// and how often the buttons were asked (once each time the moved windows
// are looked at).
Qt::MouseButtons g_buttons = Qt::NoButton;
int g_buttonAsks = 0;
Qt::MouseButtons Buttons() {
  ++g_buttonAsks;
  return g_buttons;
}
qint64 g_now = 0;
qint64 Now() { return g_now; }

// A window shown framed at `frame`, its frame's top-left corner.
std::unique_ptr<QWidget> ShownAt(QPoint frame) {
  auto window = std::make_unique<QWidget>(nullptr, Qt::Window);
  window->resize(400, 300);
  window->show();
  test::Pump();
  window->move(frame);
  EXPECT_TRUE(test::WaitFor([&] { return window->frameGeometry().topLeft() == frame && ui::MovesPending() == 0; }));
  return window;
}

// Moved by the program, a window that a window manager leaves its title
// bar's height off is moved where it was meant, once for each move: a
// window manager that reads every place the other way round leaves it off
// the second time, and is not answered again; also where it does so only
// after the window was seen where it was meant.
TEST(MovedWindows, AWindowLeftATitleBarOffIsMovedBackOnceForEachMove) {
  for (const int lateMs : {0, 250}) {
    SCOPED_TRACE("the window manager answering after " + std::to_string(lateMs) + " ms");
    const auto window = ShownAt({100, 150});
    const QPoint title = window->geometry().topLeft() - window->frameGeometry().topLeft();
    ASSERT_NE(title.y(), 0) << "no frame";
    PutsElsewhere wm(
        window.get(), [title](QPoint asked) { return std::optional<QPoint>(asked + title); }, lateMs);
    for (const QPoint meant : {QPoint(200, 250), QPoint(300, 120)}) {
      SCOPED_TRACE(std::to_string(meant.x()) + "," + std::to_string(meant.y()));
      wm.answered = 0;
      ui::MoveFrameTo(window.get(), meant);
      EXPECT_TRUE(test::WaitFor([&] {
        return wm.answered == 2 && window->frameGeometry().topLeft() == meant + title && ui::MovesPending() == 0;
      })) << "moved back " << wm.answered - 1 << " times";
      // Watched on a while: left there.
      EXPECT_FALSE(test::WaitFor([&] { return wm.answered > 2; }, std::chrono::milliseconds(500)))
          << "moved back " << wm.answered - 1 << " times";
    }
  }
}

// A loaded window manager may leave a window where it was meant at first
// and put it a title bar's height off only as it gets round to framing it,
// after the window first rested: moved back then too.
TEST(MovedWindows, AWindowPutATitleBarOffLateIsMovedBackToo) {
  const auto window = ShownAt({100, 150});
  const QPoint title = window->geometry().topLeft() - window->frameGeometry().topLeft();
  ASSERT_NE(title.y(), 0) << "no frame";
  const QPoint meant(200, 250);
  const auto restsAt = [&](QPoint at) {
    return test::WaitFor([&] { return window->frameGeometry().topLeft() == at && ui::MovesPending() == 0; });
  };
  ui::MoveFrameTo(window.get(), meant);
  ASSERT_TRUE(restsAt(meant));
  window->move(meant + title);
  EXPECT_TRUE(restsAt(meant)) << "left a title bar's height off";
}

// Whether the window system shows the window, as the test below stands for it.
bool g_shown = true;
bool Shown(const QWidget*) { return g_shown; }

// A starved window manager puts a window just shown on the screen seconds
// after the program placed it, longer than the watch of a move lasts, and
// only then frames it, a title bar's height off: moved back then too. The
// watch counts from when the window is on the screen.
TEST(MovedWindows, AWindowPutOnTheScreenLateATitleBarOffIsMovedBack) {
  const auto window = ShownAt({100, 150});
  const QPoint title = window->geometry().topLeft() - window->frameGeometry().topLeft();
  ASSERT_NE(title.y(), 0) << "no frame";
  struct Restore {
    ~Restore() {
      ui::SetShownSource(nullptr);
      ui::SetClockSource(nullptr);
      ui::SetPointerButtonsSource(nullptr);
      g_shown = true;
    }
  } restore;
  g_buttons = Qt::NoButton;
  ui::SetPointerButtonsSource(&Buttons);
  ui::SetClockSource(&Now);
  ui::SetShownSource(&Shown);
  g_now = 0;
  g_shown = false;
  const QPoint meant(200, 250);
  ui::MoveFrameTo(window.get(), meant);
  // Each step of the clock waits for a look at the moved windows.
  const auto step = [](qint64 ms) {
    const int asked = g_buttonAsks;
    g_now += ms;
    return test::WaitFor([&] { return g_buttonAsks > asked; });
  };
  // Ten seconds off the screen, looked at every 100 ms.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(step(100)) << "the moved window is no longer looked at after " << g_now << " ms";
  g_shown = true;
  window->move(meant + title);
  for (int i = 0; i < 10 && window->frameGeometry().topLeft() != meant; ++i) step(100);
  EXPECT_EQ(window->frameGeometry().topLeft(), meant) << "left a title bar's height off";
}

// Strip-like: a window kept on top at the top of a 1024 x 768 screen, its
// band reserved, the pointer's buttons and the clock the test's.
class MovedOverTheBand : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SetScreenArea(kScreen);
    ui::SetFitWindowsToScreen(true);
    ui::SetPointerButtonsSource(&Buttons);
    g_buttons = Qt::NoButton;
    strip = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    strip->setGeometry(112, 0, 800, 85);
    strip->show();
    ui::KeepClear(strip.get(), kBand);
    window = ShownAt({300, 300});
  }
  void TearDown() override {
    window.reset();
    strip.reset();
    ui::SetClockSource(nullptr);
    ui::SetPointerButtonsSource(nullptr);
    ui::SetFitWindowsToScreen(false);
    ui::SetScreenArea({});
  }
  bool UnderTheBand() const { return window->frameGeometry().intersects(kBand); }
  // The window's frame just below the band, `left` side to side.
  bool BelowTheBand(int left) const {
    return window->frameGeometry().topLeft() == QPoint(left, kBand.bottom() + 1) && ui::MovesPending() == 0;
  }
  // Waits until the moved windows were looked at `times` more times.
  static void LookedAt(int times) {
    const int asked = g_buttonAsks;
    ASSERT_TRUE(test::WaitFor([&] { return g_buttonAsks >= asked + times; }));
  }

  static constexpr QRect kScreen{0, 0, 1024, 768};
  static constexpr QRect kBand{112, 0, 801, 111};
  std::unique_ptr<QWidget> strip;
  std::unique_ptr<QWidget> window;
};

// Each drag that ends over the band is placed below it, wherever it began:
// also one from where it was placed back to where the last drag ended, and
// one a window manager reports only at its end (the button held while it
// lasted, seen as the program watched its last placement).
TEST_F(MovedOverTheBand, EachDragThatEndsOverItIsPlacedBelowIt) {
  ui::SetClockSource(&Now);
  const QPoint held(340, 5);
  for (const char* drag : {"first", "back to where the last one ended", "reported only at its end"}) {
    SCOPED_TRACE(drag);
    const bool reportedHeld = std::string(drag) != "reported only at its end";
    g_buttons = Qt::LeftButton;
    if (reportedHeld) {
      window->move(held);
      ASSERT_TRUE(test::WaitFor([&] { return ui::MovesPending() == 1; }));
    }
    // Seen held once while its last placement is watched, again and again while it moves.
    LookedAt(reportedHeld ? 3 : 1);
    EXPECT_TRUE(!reportedHeld || UnderTheBand()) << "placed while the button was held";
    g_buttons = Qt::NoButton;
    if (!reportedHeld) {
      window->move(held);
      ASSERT_TRUE(test::WaitFor([&] { return ui::MovesPending() == 1; }));
    }
    g_now += 100;
    EXPECT_TRUE(test::WaitFor([&] { return !UnderTheBand(); })) << "left under the strip";
    g_now += 100;
    EXPECT_TRUE(test::WaitFor([&] { return BelowTheBand(held.x()); })) << "moved again";
    if (HasFailure()) return;
  }
}

// A window manager that moves the window back over the band after showing
// it placed below (20 px up, 300 ms after each placement) is not answered:
// placed once for each move of the technician's, a drag or one reported
// only at its end, the window is left where the window manager puts it.
TEST_F(MovedOverTheBand, AWindowManagerMovingItBackStartsNoNewPlacement) {
  ui::SetClockSource(&Now);
  const QPoint held(340, 5);
  const QPoint placed(held.x(), kBand.bottom() + 1);
  const QPoint back = placed - QPoint(0, 20);
  PutsElsewhere wm(
      window.get(), [&](QPoint asked) { return asked == placed ? std::optional<QPoint>(back) : std::nullopt; }, 300);
  const auto at = [&] { return window->frameGeometry().topLeft(); };
  for (const bool reportedHeld : {true, false}) {
    SCOPED_TRACE(reportedHeld ? "dragged" : "reported only at its end");
    const int answered = wm.answered;
    g_buttons = reportedHeld ? Qt::LeftButton : Qt::NoButton;
    window->move(held);
    ASSERT_TRUE(test::WaitFor([&] { return at() == held && ui::MovesPending() == 1; }));
    if (reportedHeld) LookedAt(1);
    g_buttons = Qt::NoButton;
    g_now += 100;
    ASSERT_TRUE(test::WaitFor([&] { return wm.answered == answered + 1 && at() == back && ui::MovesPending() == 1; }))
        << "not placed, or not moved back";
    // Seen there before its rest is timed.
    LookedAt(1);
    g_now += 100;
    ASSERT_TRUE(test::WaitFor([&] { return ui::MovesPending() == 0 || at() != back; }));
    EXPECT_EQ(at(), back) << "placed again";
    EXPECT_EQ(wm.answered, answered + 1);
  }
}

// A window manager that refuses the placement (the window never seen below
// the band, back where the drag ended) is not asked again: no endless
// exchange of moves.
TEST_F(MovedOverTheBand, APlacementTheWindowManagerRefusesIsNotAskedAgain) {
  const QPoint held(340, 5);
  PutsElsewhere wm(window.get(), [held](QPoint asked) {
    return asked.y() > kBand.bottom() ? std::optional<QPoint>(held) : std::nullopt;
  });
  window->move(held);
  EXPECT_TRUE(test::WaitFor([&] {
    return wm.answered == 1 && window->frameGeometry().topLeft() == held && ui::MovesPending() == 0;
  }));
  EXPECT_FALSE(test::WaitFor([&] { return wm.answered > 1; }, std::chrono::milliseconds(500)))
      << "placed " << wm.answered << " times";
}

// A short drag the window manager reports only at its end (its button held
// between two looks, never seen), that leaves the window's title bar above
// the screen: whatever moved it, the window does not stay where its title
// bar cannot be reached to drag it back. Brought down with its whole title
// bar on the screen (below the band, where it would lie over it): within
// 3 s of a placement, where a move with no button seen is taken for the
// window manager's and left alone otherwise; and later with no band
// reserved, where no window is watched for the band.
TEST_F(MovedOverTheBand, AWindowIsNeverLeftWithItsTitleBarOffTheScreen) {
  ui::SetClockSource(&Now);
  const QPoint held(340, 5);
  const QPoint above(340, -12);
  const auto at = [&] { return window->frameGeometry().topLeft(); };
  for (const bool band : {true, false}) {
    SCOPED_TRACE(band ? "within 3 s of a placement below the band" : "later, no band reserved");
    if (band) {
      // Dragged over the band and placed below it.
      g_buttons = Qt::LeftButton;
      window->move(held);
      ASSERT_TRUE(test::WaitFor([&] { return at() == held && ui::MovesPending() == 1; }));
      LookedAt(1);
      g_buttons = Qt::NoButton;
      g_now += 100;
      ASSERT_TRUE(test::WaitFor([&] { return !UnderTheBand(); }));
      g_now += 100;
      ASSERT_TRUE(test::WaitFor([&] { return BelowTheBand(held.x()); }));
    } else {
      // The band freed, and the placement's watch over (ended as a move
      // after it is judged): no window is watched for the band.
      ui::KeepClear(strip.get(), {});
      g_now += 3000;
      window->move(300, 300);
      ASSERT_TRUE(test::WaitFor([&] { return ui::MovesPending() == 1; }));
      g_now += 100;
      ASSERT_TRUE(test::WaitFor([&] { return ui::MovesPending() == 0; }));
    }
    window->move(above);
    // Where the platform leaves it (one that keeps a window's inside on the
    // screen moves it down a little), seen there before its rest is timed.
    test::Pump();
    ASSERT_TRUE(at().y() < 0 && ui::MovesPending() == 1) << "not watched";
    LookedAt(1);
    g_now += 100;
    const QMargins frame = ui::FrameMarginsEstimate(window.get());
    const auto titleBar = [&] { return QRect(at(), QSize(window->frameGeometry().width(), frame.top())); };
    EXPECT_TRUE(test::WaitFor([&] { return kScreen.contains(titleBar()); })) << "left above the screen";
    g_now += 100;
    EXPECT_TRUE(test::WaitFor([&] { return ui::MovesPending() == 0; }));
    EXPECT_TRUE(kScreen.contains(titleBar())) << at().x() << "," << at().y();
    EXPECT_EQ(at().x(), above.x());
    if (band) EXPECT_FALSE(titleBar().intersects(kBand)) << "under the strip";
    if (HasFailure()) return;
  }
}

// A window manager that puts the window back where it was after showing it
// with its title bar brought back on the screen (300 ms after) is not
// answered again: no endless exchange of moves. (Below the screen, where
// the platform of these tests leaves a window where it is put.)
TEST_F(MovedOverTheBand, AWindowManagerPuttingItsTitleBarBackOffIsNotAnsweredAgain) {
  ui::SetClockSource(&Now);
  const QPoint off(340, kScreen.bottom());
  const QPoint placed(off.x(), kScreen.bottom() + 1 - window->frameGeometry().height());
  PutsElsewhere wm(
      window.get(), [&](QPoint asked) { return asked == placed ? std::optional<QPoint>(off) : std::nullopt; }, 300);
  const auto at = [&] { return window->frameGeometry().topLeft(); };
  window->move(off);
  ASSERT_TRUE(test::WaitFor([&] { return at() == off && ui::MovesPending() == 1; }));
  g_now += 100;
  ASSERT_TRUE(test::WaitFor([&] { return wm.answered == 1 && at() == off && ui::MovesPending() == 1; }))
      << "not brought back, or not put back";
  // Seen there before its rest is timed.
  LookedAt(1);
  g_now += 100;
  ASSERT_TRUE(test::WaitFor([&] { return ui::MovesPending() == 0 || at() != off; }));
  EXPECT_EQ(at(), off) << "brought back again";
  EXPECT_EQ(wm.answered, 1);
}

// A move is judged only once the window has stayed still for 100 ms with no
// button held: a window moved step by step over the band (by code, or a
// window manager that reports a drag's steps with no button seen held) is
// placed below it from where its last step left it, once.
TEST_F(MovedOverTheBand, AWindowIsJudgedOnlyOnceStillFor100ms) {
  ui::SetClockSource(&Now);
  g_now = 0;
  window->move(340, 5);
  LookedAt(3);
  EXPECT_TRUE(UnderTheBand()) << "placed before it was still";
  g_now += 99;
  LookedAt(2);
  EXPECT_TRUE(UnderTheBand()) << "placed after 99 ms";
  window->move(360, 5);
  LookedAt(1);
  g_now += 60;
  LookedAt(2);
  EXPECT_TRUE(UnderTheBand()) << "placed 60 ms after the last step";
  g_now += 40;
  EXPECT_TRUE(test::WaitFor([&] { return window->frameGeometry().topLeft() == QPoint(360, kBand.bottom() + 1); }))
      << "left under the strip";
  // Where it was placed, it rests.
  g_now += 100;
  EXPECT_TRUE(test::WaitFor([&] { return BelowTheBand(360); })) << "moved again";
}

}  // namespace
