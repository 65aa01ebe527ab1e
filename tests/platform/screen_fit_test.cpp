#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <vector>

#include "platform/ui/screen_fit.h"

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

}  // namespace
