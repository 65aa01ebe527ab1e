#include "diagnostics/tester/series_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

TEST(SeriesStore, KeepsEveryPointInOrderAndDivides) {
  SeriesStore s;
  s.Add(0, 1);
  s.Add(2, 4);
  s.Add(1, 2);  // late arrival
  s.Divide(2);
  ASSERT_EQ(s.Size(), 3U);
  EXPECT_DOUBLE_EQ(s.Points()[1].x, 1);
  EXPECT_DOUBLE_EQ(s.Points()[1].y, 1);
  EXPECT_DOUBLE_EQ(s.Points()[2].y, 2);
  s.Divide(0);
  EXPECT_DOUBLE_EQ(s.Points()[2].y, 2) << "a zero divisor changes nothing";
}

TEST(SeriesStore, ReducedCopyKeepsPeaksEdgesAndOrder) {
  SeriesStore s;
  // An hour at one value per 8.64 ms: a slow sine with one spike.
  const int n = 416667;
  for (int i = 0; i < n; ++i) {
    const double x = i * 0.00864;
    s.Add(x, i == 200000 ? 1000.0 : 50 * std::sin(x / 60));
  }
  const std::vector<ChartPoint> drawn = s.Reduced(0, 3600, 800);
  EXPECT_LE(drawn.size(), 800U * 4 + 2);
  EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end(), [](auto& a, auto& b) { return a.x < b.x; }));
  const auto top = std::max_element(drawn.begin(), drawn.end(), [](auto& a, auto& b) { return a.y < b.y; });
  EXPECT_DOUBLE_EQ(top->y, 1000.0) << "the spike survives the reduction";
  EXPECT_DOUBLE_EQ(drawn.front().x, 0.0);
  EXPECT_DOUBLE_EQ(drawn.back().x, s.Points().back().x);

  // A window in the middle reaches just past both of its edges.
  const std::vector<ChartPoint> middle = s.Reduced(1000, 1010, 800);
  ASSERT_FALSE(middle.empty());
  EXPECT_LT(middle.front().x, 1000);
  EXPECT_GT(middle.back().x, 1010);
  EXPECT_LT(middle.size(), 1200U) << "a few points per column: all of them";
}

// Ten points over two columns: each column draws its lowest and highest point
// in x order, the series' ends stay, and a point outside the window is its
// own column.
TEST(SeriesStore, ReducedCopyIsEachColumnsLowAndHigh) {
  SeriesStore s;
  const double ys[] = {3, 9, 1, 4, 5, 2, 8, 0, 7, 6};
  for (int x = 0; x < 10; ++x) s.Add(x, ys[x]);
  const auto xy = [](const std::vector<ChartPoint>& points) {
    std::vector<std::pair<double, double>> out;
    for (const ChartPoint& p : points) out.emplace_back(p.x, p.y);
    return out;
  };
  using Expected = std::vector<std::pair<double, double>>;
  EXPECT_EQ(xy(s.Reduced(0, 10, 2)), (Expected{{0, 3}, {1, 9}, {2, 1}, {6, 8}, {7, 0}, {9, 6}}));
  EXPECT_EQ(xy(s.Reduced(2, 7, 1)), (Expected{{1, 9}, {6, 8}, {7, 0}, {8, 7}}));
}

// Each column's true lowest and highest value is in the reduced copy, also
// after a late point lands mid-series and a negative divisor turns lows into
// highs.
TEST(SeriesStore, ReducedCopyHoldsEachColumnsExtremesAfterInsertAndDivide) {
  SeriesStore s;
  for (int i = 0; i < 5000; ++i) s.Add(i, (i * 7919) % 1000);
  s.Add(2500.5, 5000);  // late, and the highest of all
  s.Divide(-2);
  const int columns = 40;
  const std::vector<ChartPoint> drawn = s.Reduced(0, 5000, columns);
  const double width = 5000.0 / columns;
  for (int c = 0; c < columns; ++c) {
    double low = 1e300, high = -1e300;
    for (const ChartPoint& p : s.Points())
      if (p.x >= c * width && p.x < (c + 1) * width) {
        low = std::min(low, p.y);
        high = std::max(high, p.y);
      }
    const auto has = [&](double y) {
      return std::any_of(drawn.begin(), drawn.end(),
                         [&](const ChartPoint& p) { return p.y == y && p.x >= c * width && p.x < (c + 1) * width; });
    };
    EXPECT_TRUE(has(low)) << "column " << c;
    EXPECT_TRUE(has(high)) << "column " << c;
  }
  EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const ChartPoint& p) { return p.y == -2500; }));
  s.Clear();
  EXPECT_TRUE(s.Reduced(0, 10, 10).empty());
  s.Add(1, 1);
  EXPECT_EQ(s.Reduced(0, 10, 10).size(), 1U) << "a cleared store starts afresh";
}

TEST(SeriesStore, EmptyAndDegenerateWindows) {
  SeriesStore s;
  EXPECT_TRUE(s.Reduced(0, 10, 100).empty());
  s.Add(5, 1);
  EXPECT_EQ(s.Reduced(0, 10, 100).size(), 1U);
  EXPECT_TRUE(s.Reduced(10, 0, 100).empty());
  EXPECT_EQ(s.Reduced(20, 30, 100).size(), 1U) << "the last point before the window draws the line in";
}

}  // namespace
