// Many points against one ring: the banded test gives ring_covers' answer for
// every point, on rings of every shape a zone outline takes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "shared/geom_ring.hpp"

namespace geom = nm::geom;
using geom::Vec;

namespace {

std::vector<Vec> closed(std::vector<Vec> ring) {
    ring.push_back(ring.front());
    return ring;
}

// Every vertex, the middle of every side, points just off each side, and a
// scatter over and around the ring's box.
std::vector<Vec> probes(const std::vector<Vec>& ring, double tol, std::mt19937& random) {
    std::vector<Vec> out;
    double lo_x = ring[0].x, hi_x = lo_x, lo_y = ring[0].y, hi_y = lo_y;
    for (Vec p : ring) lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x), lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        Vec a = ring[i], b = ring[i + 1], m{(a.x + b.x) / 2, (a.y + b.y) / 2};
        out.push_back(a);
        out.push_back(m);
        for (double off : {0.5 * tol, 2.0 * tol, -0.5 * tol, -2.0 * tol}) {
            out.push_back({m.x + off, m.y});
            out.push_back({m.x, m.y + off});
        }
    }
    double w = hi_x - lo_x + 1.0, h = hi_y - lo_y + 1.0;
    std::uniform_real_distribution<double> x(lo_x - 0.2 * w, hi_x + 0.2 * w), y(lo_y - 0.2 * h, hi_y + 0.2 * h);
    for (int k = 0; k < 400; ++k) out.push_back({x(random), y(random)});
    return out;
}

void expect_agreement(const std::vector<Vec>& ring, double tol, std::mt19937& random) {
    geom::RingCover cover(ring, tol);
    for (Vec p : probes(ring, tol, random))
        ASSERT_EQ(cover.covers(p), geom::ring_covers(ring, p, tol)) << "point " << p.x << " " << p.y << " of a ring of "
                                                                     << ring.size() << " points";
}

}  // namespace

TEST(RingCover, AgreesWithTheSideBySideTest) {
    std::mt19937 random(7);
    const double tol = 1e-6;
    // A square, a bow-tie, two lobes touching at a corner, a flat ring, a
    // single point, a star of long spikes, and a corridor walked there and back.
    std::vector<std::vector<Vec>> rings = {
        closed({{0, 0}, {10, 0}, {10, 10}, {0, 10}}),
        closed({{0, 0}, {10, 10}, {10, 0}, {0, 10}}),
        closed({{0, 0}, {10, 0}, {10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}, {0, 10}}),
        closed({{0, 5}, {10, 5}, {20, 5}}),
        {{3, 4}, {3, 4}},
        closed({{0, -1000}, {1, 0}, {1000, 0}, {0, 1}, {0, 1000}, {-1, 0}, {-1000, 0}, {0, -1}}),
        closed({{0, 0}, {4, 0}, {4, 4}, {4, 400}, {5, 400}, {5, 404}, {3, 404}, {3, 400}, {4, 400}, {4, 4}, {0, 4}}),
    };
    // Random polygons, star-shaped round a centre and so simple, of many sizes,
    // some drawn in degrees.
    for (int n : {3, 17, 200, 3000}) {
        for (double scale : {1.0, 0.01, 1e5}) {
            std::uniform_real_distribution<double> radius(0.2, 1.0);
            std::vector<Vec> ring;
            for (int k = 0; k < n; ++k) {
                double a = 2 * M_PI * k / n, r = radius(random) * scale;
                ring.push_back({-8.6 * scale + r * std::cos(a), 41.1 * scale + r * std::sin(a)});
            }
            rings.push_back(closed(ring));
        }
    }
    for (const auto& ring : rings) expect_agreement(ring, tol, random);
}
