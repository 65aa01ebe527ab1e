#pragma once
// Every point of one chart series, and the reduced copy that is drawn: per
// pixel column its lowest and highest point (and the series' first and last
// point), so an hour of values draws as fast as a screenful and no peak is
// lost. Qt-free.

#include <cstddef>
#include <vector>

// The two axes of the tester and graph charts.
enum class ChartAxis : unsigned char { Left, Bottom };

struct ChartPoint {
  double x;
  double y;
};

class SeriesStore {
 public:
  // Points arrive with ascending x; one that does not is still kept in order.
  void Add(double x, double y);
  void Clear() { points_.clear(); }
  // Every stored y divided by `divisor` (normalisation).
  void Divide(double divisor);
  std::size_t Size() const { return points_.size(); }
  const std::vector<ChartPoint>& Points() const { return points_; }

  // The points to draw for x in [xmin, xmax] on `columns` pixel columns,
  // with the nearest point outside either end so the line reaches the edge.
  // All points when they are few.
  std::vector<ChartPoint> Reduced(double xmin, double xmax, int columns) const;

 private:
  std::vector<ChartPoint> points_;
};
