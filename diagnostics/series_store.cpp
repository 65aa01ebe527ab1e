/*
 * Keeps chart points in x order and gives a chart a thinned copy of the part it shows. Add keeps
 * the order on each insert, and Divide rescales y in place. Reduced keeps the first, lowest,
 * highest and last point of each column, so short spikes survive the thinning.
 */
#include "diagnostics/series_store.h"

#include <algorithm>

void SeriesStore::Add(double x, double y) {
  // Points that come in x order are appended. An earlier x goes after any points with the same x,
  // so equal x keep their arrival order.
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
  // A reversed window, or a NaN bound, gives no points.
  if (points_.empty() || !(xmax >= xmin)) return out;
  const auto byX = [](const ChartPoint& p, double value) { return p.x < value; };
  auto begin = std::lower_bound(points_.begin(), points_.end(), xmin, byX);
  auto end = std::upper_bound(points_.begin(), points_.end(), xmax,
                              [](double value, const ChartPoint& p) { return value < p.x; });
  // One point beyond each edge is kept, so the drawn line runs on to the window's borders.
  if (begin != points_.begin()) --begin;
  if (end != points_.end()) ++end;
  const auto count = static_cast<std::size_t>(end - begin);
  if (columns < 1) columns = 1;
  // Up to four points a column, nothing is dropped: with 2 columns, 8 points come back whole and 9
  // are thinned.
  if (count <= static_cast<std::size_t>(columns) * 4) return {begin, end};

  out.reserve(static_cast<std::size_t>(columns) * 4 + 2);
  // For example, xmin 0, xmax 10 and 100 columns give a width of 0.1, and x 2.35 falls in column
  // 23. A zero width (xmax == xmin) puts every point inside the window into column 0.
  const double width = (xmax - xmin) / columns;
  auto it = begin;
  while (it != end) {
    // The column of this point; points outside the window form their own.
    long column = width > 0 ? static_cast<long>((it->x - xmin) / width) : 0;
    if (it->x < xmin) column = -1;
    if (it->x > xmax) column = columns;
    auto first = it, low = it, high = it, last = it;
    // The points are sorted, so each column's points form one run, which ends at the first point
    // of another column.
    for (++it; it != end; ++it) {
      long c = width > 0 ? static_cast<long>((it->x - xmin) / width) : 0;
      if (it->x < xmin) c = -1;
      if (it->x > xmax) c = columns;
      if (c != column) break;
      if (it->y < low->y) low = it;
      if (it->y > high->y) high = it;
      last = it;
    }
    // In x order, each point once.
    std::vector<std::vector<ChartPoint>::const_iterator> picks = {first, low, high, last};
    std::sort(picks.begin(), picks.end());
    picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
    for (auto p : picks) out.push_back(*p);
  }
  return out;
}
