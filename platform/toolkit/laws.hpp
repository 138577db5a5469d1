// Element laws: the head loss of each kind of link as a function of its flow,
// with the derivative the gradient method linearises with. Internal units:
// flow in cfs, head in ft. A pump's "loss" is minus its head gain.
#pragma once

#include <algorithm>
#include <cmath>

#include "network.hpp"

namespace tk {

constexpr double kMinGradient = 1e-7;  // ft per cfs: floor of every derivative
constexpr double kClosedResistance = 1e8;  // ft per cfs: a closed link
constexpr double kOpenValveResistance = 1e-6;  // ft per cfs: an open valve without a minor loss
constexpr double kTinyPumpFlow = 1e-6;  // cfs: a constant-power pump is shut below this flow
constexpr double kPowerPumpDesignFlow = 1.0;  // cfs: a constant-power pump starts from this flow
constexpr double kPi = 3.14159265358979323846;

struct Loss {
    double h;  // head loss from the first node to the second, ft
    double g;  // dh/dq, ft per cfs (> 0)
};

// Resistance coefficient of a pipe for the file's formula (H-W and C-M:
// h = r |q|^n; D-W: the part that does not depend on the friction factor).
double pipe_resistance(const Link& l, HeadLoss f, double roughness);
double pipe_exponent(HeadLoss f);
// Minor loss coefficient: h = m q|q|.
double minor_coefficient(double k, double diameter);
// The same from the diameter's fourth power.
inline double minor_coefficient_d4(double k, double d4) { return 0.02517 * k / d4; }

// Friction factor for Darcy-Weisbach: laminar below Re 2000, Swamee-Jain in
// turbulent flow above 4000, cubic interpolation between; with its
// derivative in Re when asked for.
double friction_factor(double re, double relative_roughness, double* dfdre = nullptr);

// What a Darcy-Weisbach pipe's loss takes that does not depend on its flow,
// worked out once per pipe.
struct DwPipe {
    double r, m;     // resistance (without the friction factor), minor loss coefficient
    double re_div;   // pi d nu: Re = 4 |q| / re_div
    double laminar;  // 16 pi d nu r: the laminar loss per unit of flow
    double rr37;     // relative roughness / 3.7
    double x[4];     // the transitional cubic's coefficients
};
DwPipe dw_pipe(double r, double m, double diameter, double roughness, double viscosity);
Loss dw_pipe_loss(const DwPipe& p, double q);
Loss pipe_loss(HeadLoss f, double r, double m, double q, double diameter, double roughness, double viscosity);
// A pipe's loss r |q|^n + m q |q| by H-W (n 1.852) or C-M (n 2); with
// power, |q|^n as taken already where n is not 2. Where the friction
// gradient n r |q|^(n-1) falls below the floor (near no flow) the friction
// part is the line of gradient floor / n through no flow for that trial; the
// minor loss is added to either.
inline Loss power_law_loss(double r, double n, double m, double q, double power) {
    const double a = std::abs(q);
    const double sgn = q < 0 ? -1.0 : 1.0;
    double h = n == 2.0 ? r * a * a : r * power;
    double g = a > 0 ? n * h / a : 0.0;
    if (g < kMinGradient) {
        g = kMinGradient / n;
        h = g * a;
    }
    h += m * a * a;
    g += 2 * m * a;
    return {sgn * h, g};
}
inline Loss power_law_loss(double r, double n, double m, double q) {
    return power_law_loss(r, n, m, q, n == 2.0 ? 0.0 : std::pow(std::abs(q), n));
}
Loss pump_loss(const Link& l, double speed, double q);
// Flow through an open valve: its minor loss only (never below a small
// linear resistance).
Loss open_valve_loss(double m, double q);
// q = k h^e of an emitter, as h(q), odd in q (a negative flow runs into its
// junction from below its elevation).
Loss emitter_loss(double k, double e, double q);

// The pressure (ft above the minimum pressure) at which a pressure-driven
// junction of full demand `full` receives d: dp (d / full)^(1 / pexp)
// between no and full demand, with steep smooth barriers beyond.
constexpr double kDemandBarrier = 1e9;        // ft per cfs
constexpr double kDemandBarrierWidth = 1e-12;  // cfs
Loss demand_loss(double full, double d, double dp, double pexp);

// Head gain of a pump at zero flow (its shut-off head) at a speed.
double pump_shutoff(const Link& l, double speed);

}  // namespace tk
