#include "shared/geom_ring.hpp"

#include <algorithm>

#include "shared/pyutil.hpp"

namespace nm::geom {

namespace {

// What the side from a to b adds to the winding number of the ring round p:
// +1 when it passes p upwards on its left, -1 downwards on its right.
int winding_of(Vec a, Vec b, Vec p) {
    if (a.y <= p.y) return b.y > p.y && cross(a, b, p) > 0 ? 1 : 0;
    return b.y <= p.y && cross(a, b, p) < 0 ? -1 : 0;
}

double segment_distance(Vec p, Vec a, Vec b) {
    double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
    if (l2 == 0.0) return distance(p, a);
    double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / l2, 0.0, 1.0);
    return distance(p, {a.x + t * dx, a.y + t * dy});
}

std::vector<Vec> hull_of(std::vector<Vec> pts) {
    std::sort(pts.begin(), pts.end(), [](Vec a, Vec b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    pts.erase(std::unique(pts.begin(), pts.end(), [](Vec a, Vec b) { return place_of(a) == place_of(b); }), pts.end());
    if (pts.size() < 2) return {pts.front(), pts.front()};
    std::vector<Vec> h(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
        h[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && cross(h[k - 2], h[k - 1], pts[i - 1]) <= 0) --k;
        h[k++] = pts[i - 1];
    }
    h.resize(k);  // closed: the last point is the first
    if (h.size() < 3) return {pts.front(), pts.back(), pts.front()};
    return h;
}

}  // namespace

std::vector<Vec> hull_ring(std::vector<Vec> points) {
    if (points.empty()) throw_value_error("no points to hold");
    return hull_of(std::move(points));
}

bool ring_covers(const std::vector<Vec>& ring, Vec p, double tol) {
    // Inside by winding, else within tol of a side. The winding goes first:
    // most points tested lie well inside, and it needs no distance at all.
    int winding = 0;
    for (size_t i = 0; i + 1 < ring.size(); ++i) winding += winding_of(ring[i], ring[i + 1], p);
    if (winding != 0) return true;
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        Vec a = ring[i], b = ring[i + 1];
        // A side whose box, widened well past tol, leaves the point out is
        // farther than tol: only the others are measured.
        double margin = 2.0 * tol + 1e-9 * (std::fabs(a.x) + std::fabs(a.y) + std::fabs(b.x) + std::fabs(b.y));
        if (p.x < std::min(a.x, b.x) - margin || p.x > std::max(a.x, b.x) + margin ||
            p.y < std::min(a.y, b.y) - margin || p.y > std::max(a.y, b.y) + margin)
            continue;
        if (segment_distance(p, a, b) <= tol) return true;
    }
    return false;
}

RingCover::RingCover(const std::vector<Vec>& ring, double tol) : ring_(ring), tol_(tol) {
    const size_t sides = ring.size() > 1 ? ring.size() - 1 : 0;
    if (sides == 0) return;
    for (Vec p : ring)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;  // measured side by side
    lo_ = hi_ = ring.front().y;
    for (Vec p : ring) lo_ = std::min(lo_, p.y), hi_ = std::max(hi_, p.y);
    // About as many bands as sides, fewer when long sides would each lie in many.
    for (count_ = sides;; count_ = (count_ + 1) / 2) {
        height_ = (hi_ - lo_) / static_cast<double>(count_);
        size_t entries = 0;
        for (size_t i = 0; i < sides; ++i) {
            auto [first, last] = std::minmax({band(ring[i].y), band(ring[i + 1].y)});
            entries += last - first + 1;
        }
        if (entries <= 8 * sides || count_ == 1) break;
    }
    bands_.assign(count_, {});
    for (size_t i = 0; i < sides; ++i) {
        auto [first, last] = std::minmax({band(ring[i].y), band(ring[i + 1].y)});
        for (size_t k = first; k <= last; ++k) bands_[k].push_back(static_cast<int>(i));
    }
}

size_t RingCover::band(double y) const {
    // Heights below the ring fall in the first band, above it in the last.
    if (!(y > lo_) || !(height_ > 0.0)) return 0;
    double k = std::floor((y - lo_) / height_);
    return k >= static_cast<double>(count_ - 1) ? count_ - 1 : static_cast<size_t>(k);
}

bool RingCover::covers(Vec p) const {
    if (bands_.empty()) return ring_covers(ring_, p, tol_);
    // Only sides that reach the point's height wind round it, and only sides
    // near that height can lie within tol of it.
    int winding = 0;
    if (p.y >= lo_ && p.y <= hi_) {
        for (int i : bands_[band(p.y)]) winding += winding_of(ring_[i], ring_[i + 1], p);
    }
    if (winding != 0) return true;
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return ring_covers(ring_, p, tol_);
    double reach = 2.0 * tol_ + 1e-9 * (std::fabs(lo_) + std::fabs(hi_) + std::fabs(p.y)) + height_ * 1e-9;
    if (p.y < lo_ - reach || p.y > hi_ + reach) return false;
    for (size_t b = band(p.y - reach), last = band(p.y + reach); b <= last; ++b)
        for (int i : bands_[b])
            if (segment_distance(p, ring_[i], ring_[i + 1]) <= tol_) return true;
    return false;
}

}  // namespace nm::geom
