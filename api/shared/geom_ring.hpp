// Points and rings of the map plane, as plain numbers: whether a ring holds
// a point, and the convex hull of points.
#pragma once
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace nm::geom {

struct Vec {
    double x = 0.0;
    double y = 0.0;
};

// A position by its bits (-0.0 taken as 0.0): positions equal as keys.
using Place = std::pair<uint64_t, uint64_t>;
inline Place place_of(Vec p) { return {std::bit_cast<uint64_t>(p.x + 0.0), std::bit_cast<uint64_t>(p.y + 0.0)}; }
struct PlaceHash {
    size_t operator()(const Place& p) const { return std::hash<uint64_t>()(p.first * 0x9e3779b97f4a7c15ULL ^ p.second); }
};

// (a - o) x (b - o): positive when b lies left of the line from o through a.
inline double cross(Vec o, Vec a, Vec b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
inline double distance(Vec a, Vec b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Whether the point lies inside the closed ring (by its winding number, so
// every lobe of a ring that touches itself counts) or within `tol` of it.
bool ring_covers(const std::vector<Vec>& ring, Vec p, double tol);

// ring_covers for many points against one ring, each measured against the
// sides near its height only. The ring must outlive it.
class RingCover {
public:
    RingCover(const std::vector<Vec>& ring, double tol);
    bool covers(Vec p) const;

private:
    size_t band(double y) const;
    const std::vector<Vec>& ring_;
    double tol_, lo_ = 0.0, hi_ = 0.0, height_ = 0.0;
    size_t count_ = 1;
    std::vector<std::vector<int>> bands_;  // the sides whose heights meet each band
};

// The convex hull of the points, counter-clockwise and closed; [p, p] for a
// single point, [a, b, a] for points on one line. No points raise ValueError.
std::vector<Vec> hull_ring(std::vector<Vec> points);

}  // namespace nm::geom
