#include "diagnostics/tester/series_store.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

void SeriesStore::Add(double x, double y) {
  if (points_.empty() || points_.back().x <= x) {
    points_.push_back({x, y});
    return;
  }
  const auto at = std::upper_bound(points_.begin(), points_.end(), x,
                                   [](double value, const ChartPoint& p) { return value < p.x; });
  points_.insert(at, {x, y});
}

void SeriesStore::Divide(double divisor) {
  if (divisor == 0) return;
  for (ChartPoint& p : points_) p.y /= divisor;
}

std::vector<ChartPoint> SeriesStore::Reduced(double xmin, double xmax, int columns) const {
  std::vector<ChartPoint> out;
  if (points_.empty() || !(xmax >= xmin)) return out;
  const auto byX = [](const ChartPoint& p, double value) { return p.x < value; };
  auto begin = std::lower_bound(points_.begin(), points_.end(), xmin, byX);
  auto end = std::upper_bound(points_.begin(), points_.end(), xmax,
                              [](double value, const ChartPoint& p) { return value < p.x; });
  if (begin != points_.begin()) --begin;
  if (end != points_.end()) ++end;
  const auto count = static_cast<std::size_t>(end - begin);
  if (columns < 1) columns = 1;
  if (count <= static_cast<std::size_t>(columns) * 2) return {begin, end};

  out.reserve(static_cast<std::size_t>(columns) * 2 + 4);
  const double width = (xmax - xmin) / columns;
  constexpr double kBeyond = std::numeric_limits<double>::infinity();
  const double pastMax = std::nextafter(xmax, kBeyond);
  const auto keep = [&out](const ChartPoint& p) {
    if (out.empty() || out.back().x != p.x || out.back().y != p.y) out.push_back(p);
  };
  // The first point, so the line starts where the data does.
  keep(*begin);
  auto it = begin;
  while (it != end) {
    // The x where the next column starts; points outside the window form
    // their own columns. One division per column, comparisons per point.
    double limit = kBeyond;
    if (it->x < xmin) {
      limit = xmin;
    } else if (it->x <= xmax) {
      // The last column runs up to xmax inclusive.
      const double column = width > 0 ? std::floor((it->x - xmin) / width) : columns;
      limit = column + 1 < columns ? xmin + (column + 1) * width : pastMax;
    }
    auto low = it, high = it;
    for (++it; it != end && it->x < limit; ++it) {
      if (it->y < low->y) low = it;
      if (it->y > high->y) high = it;
    }
    // In x order: the column's vertical stroke from its lowest to its highest.
    if (low > high) std::swap(low, high);
    keep(*low);
    keep(*high);
  }
  // The last point, so the line ends where the data does.
  keep(*(end - 1));
  return out;
}
