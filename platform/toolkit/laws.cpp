#include "laws.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tk {

double pipe_exponent(HeadLoss f) { return f == HeadLoss::HW ? 1.852 : 2.0; }

double pipe_resistance(const Link& l, HeadLoss f, double roughness) {
    const double d = l.diameter, L = l.length;
    switch (f) {
        case HeadLoss::HW: return 4.727 * L / (std::pow(roughness, 1.852) * std::pow(d, 4.871));
        case HeadLoss::CM: return 4.66 * roughness * roughness * L / std::pow(d, 5.33);
        case HeadLoss::DW: return 8.0 / (kPi * kPi * 32.2) * L / std::pow(d, 5);  // x f, with g = 32.2 ft/s2
    }
    return 0;
}

double minor_coefficient(double k, double diameter) { return minor_coefficient_d4(k, std::pow(diameter, 4)); }

namespace {
// Swamee-Jain friction factor and its derivative in Re (rr37: the relative
// roughness over 3.7).
double swamee_jain(double re, double rr37, double* dfdre) {
    constexpr double kLn10 = 2.302585092994046;
    const double t = 5.74 * std::pow(re, -0.9);
    const double b = rr37 + t;
    const double a = std::log(b) / kLn10;
    const double f = 0.25 / (a * a);
    if (dfdre) *dfdre = 2 * f / a * 0.9 * t / (re * b * kLn10);
    return f;
}

// Cubic interpolation of the Moody diagram in R = Re / 2000 between the
// laminar value at 2000 and the turbulent value at 4000: its coefficients
// x[0..3] for a relative roughness, then its value.
void transition_coefficients(double rr, double* x) {
    const double y2 = rr / 3.7 + 5.74 / std::pow(4000.0, 0.9);
    const double y3 = -0.86859 * std::log(y2);
    const double fa = 1.0 / (y3 * y3);
    const double fb = (2.0 - 0.00514215 / (y2 * y3)) * fa;
    x[0] = 7 * fa - fb;
    x[1] = 0.128 - 17 * fa + 2.5 * fb;
    x[2] = -0.128 + 13 * fa - 2 * fb;
    x[3] = 0.032 - 3 * fa + 0.5 * fb;
}

double transition_factor(const double* x, double re, double* dfdre) {
    const double x1 = x[0], x2 = x[1], x3 = x[2], x4 = x[3];
    const double R = re / 2000.0;
    if (dfdre) *dfdre = (x2 + R * (2 * x3 + 3 * R * x4)) / 2000.0;
    return x1 + R * (x2 + R * (x3 + R * x4));
}
}  // namespace

double friction_factor(double re, double rr, double* dfdre) {
    if (re <= 2000) {
        if (dfdre) *dfdre = -64.0 / (std::max(re, 1e-12) * std::max(re, 1e-12));
        return 64.0 / std::max(re, 1e-12);
    }
    if (re >= 4000) return swamee_jain(re, rr / 3.7, dfdre);
    double x[4];
    transition_coefficients(rr, x);
    return transition_factor(x, re, dfdre);
}

DwPipe dw_pipe(double r, double m, double diameter, double roughness, double viscosity) {
    DwPipe p;
    p.r = r;
    p.m = m;
    p.re_div = kPi * diameter * viscosity;
    p.laminar = 16.0 * kPi * diameter * viscosity * r;  // 64/Re*q^2 = 16 pi d nu q
    const double rr = roughness / diameter;
    p.rr37 = rr / 3.7;
    transition_coefficients(rr, p.x);
    return p;
}

Loss dw_pipe_loss(const DwPipe& p, double q) {
    const double a = std::abs(q);
    const double sgn = q < 0 ? -1.0 : 1.0;
    double h, g;
    const double re = 4 * a / p.re_div;
    if (re <= 2000) {
        // Laminar: h = 64/Re * r q^2 = k q, linear.
        h = p.laminar * a;
        g = p.laminar;
    } else {
        // dh/dq = 2 f r q + r q^2 df/dRe Re/q.
        double dfdre;
        const double ff = re >= 4000 ? swamee_jain(re, p.rr37, &dfdre) : transition_factor(p.x, re, &dfdre);
        h = ff * p.r * a * a;
        g = 2 * ff * p.r * a + dfdre * re * p.r * a;
    }
    h += p.m * a * a;
    g += 2 * p.m * a;
    g = std::max(g, kMinGradient);
    return {sgn * h, g};
}

Loss pipe_loss(HeadLoss f, double r, double m, double q, double diameter, double roughness, double viscosity) {
    if (f != HeadLoss::DW) return power_law_loss(r, pipe_exponent(f), m, q);
    return dw_pipe_loss(dw_pipe(r, m, diameter, roughness, viscosity), q);
}

Loss open_valve_loss(double m, double q) {
    // Without a minor loss an open valve is a small linear resistance.
    if (m <= 0) return {kOpenValveResistance * q, kOpenValveResistance};
    const double a = std::abs(q);
    double g = std::max(2 * m * a, kMinGradient);
    double h = m * q * a;
    if (2 * m * a < kMinGradient) h = kMinGradient * q;
    return {h, g};
}

double pump_shutoff(const Link& l, double s) {
    if (l.pump == PumpKind::ConstHP) return 1e30;
    return s * s * l.h0;
}

Loss pump_loss(const Link& l, double s, double q) {
    if (l.pump == PumpKind::ConstHP) {
        // gain = s^3 P / q; a pump whose gradient passes that of a closed
        // link (nearly no flow) is held as closed.
        const double p = s * s * s * l.power;
        const double g = q > 0 ? p / (q * q) : kClosedResistance;
        if (!(g < kClosedResistance)) return {kClosedResistance * q, kClosedResistance};
        return {-p / q, g};
    }
    if (l.pump == PumpKind::Power) {
        // gain = s^2 h0 - r s^(2-n) |q|^(n-1) q, its gradient taken at the
        // flow itself (at no flow at all, at the least positive one, so that
        // it stays finite for n < 1); where the gradient falls below the
        // floor (near no flow for n > 1) the law is the line of that gradient
        // through the shut-off head.
        const double rs = l.r * std::pow(s, 2 - l.n);
        const double a = std::max(std::abs(q), std::numeric_limits<double>::min());
        const double g = l.n * rs * std::pow(a, l.n - 1);
        if (g < kMinGradient) return {kMinGradient * q - s * s * l.h0, kMinGradient};
        return {g * q / l.n - s * s * l.h0, g};
    }
    // Piecewise linear, by affinity: gain(q) = s^2 H(q / s).
    const std::vector<double>& X = l.cq;
    const std::vector<double>& Y = l.ch;
    const double x = q / s;
    std::size_t k = 1;
    while (k + 1 < X.size() && x > X[k]) ++k;
    const double slope = (Y[k] - Y[k - 1]) / (X[k] - X[k - 1]);
    const double gain = s * s * (Y[k - 1] + slope * (x - X[k - 1]));
    double g = -s * slope;
    g = std::max(g, kMinGradient);
    return {-gain, g};
}

Loss emitter_loss(double k, double e, double q) {
    const double a = std::abs(q);
    // h = (|q|/k)^(1/e) sign(q); dh/dq = h / (e q)
    const double h = std::pow(a / k, 1.0 / e);
    double g = a > 0 ? h / (e * a) : 0;
    // Near zero flow the derivative vanishes (e < 1): hold a floor.
    if (!(g > kMinGradient) || !std::isfinite(g)) g = kMinGradient;
    return {q < 0 ? -h : h, g};
}

Loss demand_loss(double full, double d, double dp, double pexp) {
    // Power law inside [0, full]; barriers of slope kDemandBarrier outside,
    // smoothed over kDemandBarrierWidth so that the gradient never vanishes
    // or jumps at a bound.
    const double x = d / full, n = 1.0 / pexp;
    double h = 0, g = 0;
    if (x >= 1) h = dp;
    else if (x > 0) {
        h = dp * std::pow(x, n);
        g = n * h / d;
    }
    const double w2 = kDemandBarrierWidth * kDemandBarrierWidth;
    const double lo = std::sqrt(d * d + w2), e = d - full, hi = std::sqrt(e * e + w2);
    h += kDemandBarrier * ((d - lo) + (e + hi)) / 2;
    g += kDemandBarrier * ((1 - d / lo) + (1 + e / hi)) / 2;
    return {h, std::max(g, kMinGradient)};
}

}  // namespace tk
