#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <vector>

#include "platform/ui/scope.h"
#include "platform/ui/wheel.h"

namespace {

TEST(Scope, KeepsTheNewestValuesOfEachChannelOldestFirst) {
  ui::Scope scope(nullptr, 2);
  scope.SetBufferSize(4);
  for (int v = 1; v <= 6; ++v) scope.AddValue(0, v);
  scope.AddValue(1, 10);
  EXPECT_EQ(scope.Values(0), (std::vector<double>{3, 4, 5, 6}));
  EXPECT_EQ(scope.Values(1), (std::vector<double>{10}));

  // Growing keeps what is held; shrinking keeps the newest.
  scope.SetBufferSize(6);
  scope.AddValue(0, 7);
  EXPECT_EQ(scope.Values(0), (std::vector<double>{3, 4, 5, 6, 7}));
  scope.SetBufferSize(2);
  EXPECT_EQ(scope.Values(0), (std::vector<double>{6, 7}));

  // Values for a channel it does not have, and non-finite ones, are dropped.
  scope.AddValue(2, 1);
  scope.AddValue(0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(scope.Values(0), (std::vector<double>{6, 7}));
  scope.Clear();
  EXPECT_TRUE(scope.Values(0).empty());
}

TEST(Wheel, DragTurnsWithinTheRangeAndARightClickIsReported) {
  ui::Wheel wheel;
  wheel.setRange(-10, 10);
  wheel.resize(28, 200);
  wheel.show();
  int rightClicks = 0;
  wheel.onRightClick = [&](ui::Wheel*) { ++rightClicks; };

  QTest::mousePress(&wheel, Qt::LeftButton, {}, QPoint(14, 100));
  QTest::mouseMove(&wheel, QPoint(14, 90));  // 10 px up: 5 steps
  EXPECT_EQ(wheel.value(), 5);
  QTest::mouseMove(&wheel, QPoint(14, 0));  // far past the top: held at the maximum
  EXPECT_EQ(wheel.value(), 10);
  QTest::mouseRelease(&wheel, Qt::LeftButton, {}, QPoint(14, 0));

  QTest::mouseClick(&wheel, Qt::RightButton, {}, QPoint(14, 100));
  EXPECT_EQ(rightClicks, 1);
  EXPECT_EQ(wheel.value(), 10);
}

}  // namespace
