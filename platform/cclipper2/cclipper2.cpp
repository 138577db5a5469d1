// Offsetting over the integer polygon clipper: coordinates are scaled by
// 10^precision to integers, offset, and scaled back.
#include "cclipper2.h"

#include <clipper.hpp>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

bool join_of(int32_t join_type, ClipperLib::JoinType& join, double& miter_limit) {
    switch (join_type) {
        case 0: join = ClipperLib::jtSquare; return true;
        case 1: join = ClipperLib::jtMiter; miter_limit = 1.0; return true;  // a bevel is a miter cut at once
        case 2: join = ClipperLib::jtRound; return true;
        case 3: join = ClipperLib::jtMiter; return true;
        default: return false;
    }
}

bool end_of(int32_t end_type, ClipperLib::EndType& end) {
    switch (end_type) {
        case 0: end = ClipperLib::etClosedPolygon; return true;
        case 1: end = ClipperLib::etClosedLine; return true;
        case 2: end = ClipperLib::etOpenButt; return true;
        case 3: end = ClipperLib::etOpenSquare; return true;
        case 4: end = ClipperLib::etOpenRound; return true;
        default: return false;
    }
}

// Scaled coordinates must stay well inside the clipper's 62-bit range.
constexpr double kMaxScaled = 4.0e18;

using ClipperLib::cInt;

cInt gcd_of(cInt a, cInt b) {
    while (b != 0) {
        cInt r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The direction from a to b reduced to lowest terms (exact, no products).
ClipperLib::IntPoint direction(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
    cInt dx = b.X - a.X, dy = b.Y - a.Y;
    cInt g = gcd_of(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    return g == 0 ? ClipperLib::IntPoint(0, 0) : ClipperLib::IntPoint(dx / g, dy / g);
}

// The path as the offsetter takes it: consecutive repeats dropped, and for a
// closed path a last point equal to the first.
ClipperLib::Path cleaned(const ClipperLib::Path& path, bool closed) {
    ClipperLib::Path out;
    for (const auto& p : path)
        if (out.empty() || out.back() != p) out.push_back(p);
    while (closed && out.size() > 1 && out.front() == out.back()) out.pop_back();
    return out;
}

// The square caps of a square join at the points where the path turns back on
// itself (a spur's tip): a square of 2 delta centred on the tip, aligned with
// the spur. The clipper's own square join reaches only one side of the tip at
// such a turn, depending on the sign of a zero it computes; joined with the
// offset, the cap makes the outline go delta beyond every tip.
ClipperLib::Paths tip_caps(const ClipperLib::Path& path, bool closed, double delta) {
    ClipperLib::Paths caps;
    const size_t n = path.size();
    if (n < 2) return caps;
    for (size_t j = closed ? 0 : 1; j < (closed ? n : n - 1); ++j) {
        const auto& prev = path[(j + n - 1) % n];
        const auto& tip = path[j];
        const auto& next = path[(j + 1) % n];
        ClipperLib::IntPoint in = direction(prev, tip), out = direction(tip, next);
        if (in.X != -out.X || in.Y != -out.Y) continue;
        double dx = static_cast<double>(tip.X - prev.X), dy = static_cast<double>(tip.Y - prev.Y);
        double length = std::sqrt(dx * dx + dy * dy);
        double ux = dx / length * delta, uy = dy / length * delta;  // along the spur
        double cx = static_cast<double>(tip.X), cy = static_cast<double>(tip.Y);
        ClipperLib::Path cap;
        for (auto [a, b] : {std::pair{1.0, 1.0}, {1.0, -1.0}, {-1.0, -1.0}, {-1.0, 1.0}})
            cap.emplace_back(static_cast<cInt>(std::round(cx + a * ux - b * uy)),
                             static_cast<cInt>(std::round(cy + a * uy + b * ux)));
        caps.push_back(std::move(cap));
    }
    return caps;
}

int inflate(const double* coords, size_t count, double delta, int32_t join_type, int32_t end_type, double miter_limit,
            int32_t precision, double arc_tolerance, double** result, size_t* result_count) {
    ClipperLib::JoinType join;
    ClipperLib::EndType end;
    if (count % 2 != 0 || (count > 0 && !coords) || precision < -8 || precision > 8 || !std::isfinite(delta) ||
        !std::isfinite(miter_limit) || !std::isfinite(arc_tolerance) || !join_of(join_type, join, miter_limit) ||
        !end_of(end_type, end))
        return -1;
    if (count == 0) return 0;
    const double scale = std::pow(10.0, precision);

    ClipperLib::Path path;
    path.reserve(count / 2);
    for (size_t i = 0; i < count; i += 2) {
        double x = std::round(coords[i] * scale), y = std::round(coords[i + 1] * scale);
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > kMaxScaled || std::fabs(y) > kMaxScaled) return -1;
        path.emplace_back(static_cast<ClipperLib::cInt>(x), static_cast<ClipperLib::cInt>(y));
    }

    // A polygon of two distinct points is a segment there and back, turning
    // through 180 degrees at both ends: offset outwards as the open segment
    // whose ends are those joins (squared off but for round joins), the
    // rectangle reaching delta beyond each end and to each side.
    if (end == ClipperLib::etClosedPolygon && delta > 0.0 && cleaned(path, true).size() == 2) {
        path = cleaned(path, true);
        end = join == ClipperLib::jtRound ? ClipperLib::etOpenRound : ClipperLib::etOpenSquare;
    }

    ClipperLib::ClipperOffset offset(miter_limit, arc_tolerance > 0.0 ? arc_tolerance * scale : 0.25);
    offset.AddPath(path, join, end);
    ClipperLib::Paths rings;
    offset.Execute(rings, delta * scale);

    const bool closed = end == ClipperLib::etClosedPolygon || end == ClipperLib::etClosedLine;
    ClipperLib::Paths caps;
    if (join == ClipperLib::jtSquare && delta > 0.0 && !rings.empty())
        caps = tip_caps(cleaned(path, closed), closed, delta * scale);
    if (!caps.empty()) {
        // Every ring turned as the offset's outer rings turn, so that the caps add to them.
        bool outer = true;
        double largest = -1.0;
        for (const auto& ring : rings)
            if (double area = std::fabs(ClipperLib::Area(ring)); area > largest) largest = area, outer = ClipperLib::Orientation(ring);
        for (auto& cap : caps)
            if (ClipperLib::Orientation(cap) != outer) ClipperLib::ReversePath(cap);
        ClipperLib::Clipper joined;
        joined.AddPaths(rings, ClipperLib::ptSubject, true);
        joined.AddPaths(caps, ClipperLib::ptSubject, true);
        ClipperLib::Paths merged;
        joined.Execute(ClipperLib::ctUnion, merged, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
        rings = std::move(merged);
    }

    // The caller takes the result as one ring: the one of the greatest area.
    const ClipperLib::Path* best = nullptr;
    double best_area = 0.0;
    for (const auto& ring : rings) {
        double area = std::fabs(ClipperLib::Area(ring));
        if (!ring.empty() && (!best || area > best_area)) best = &ring, best_area = area;
    }
    if (!best) return 0;

    double* out = static_cast<double*>(std::malloc(best->size() * 2 * sizeof(double)));
    if (!out) return -1;
    for (size_t i = 0; i < best->size(); ++i) {
        out[2 * i] = static_cast<double>((*best)[i].X) / scale;
        out[2 * i + 1] = static_cast<double>((*best)[i].Y) / scale;
    }
    *result = out;
    *result_count = best->size() * 2;
    return 0;
}

}  // namespace

extern "C" int inflate_paths(const double* coords, size_t count, double delta, int32_t join_type, int32_t end_type,
                             double miter_limit, int32_t precision, double arc_tolerance, double** result,
                             size_t* result_count) {
    if (!result || !result_count) return -1;
    *result = nullptr;
    *result_count = 0;
    try {
        return inflate(coords, count, delta, join_type, end_type, miter_limit, precision, arc_tolerance, result,
                       result_count);
    } catch (...) {  // nothing may cross the C boundary
        std::free(*result);
        *result = nullptr;
        *result_count = 0;
        return -1;
    }
}

extern "C" void free_paths(double** result) {
    if (!result) return;
    std::free(*result);
    *result = nullptr;
}
