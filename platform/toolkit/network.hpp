// The network model the solver works on: nodes, links, patterns, curves,
// controls and options, all in internal units (feet, cubic feet per second,
// seconds). The model-file reader fills it; nothing else changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tk {

enum class NodeType { Junction, Reservoir, Tank };
enum class LinkType { CVPipe, Pipe, Pump, PRV, PSV, PBV, FCV, TCV, GPV };
enum class HeadLoss { HW, DW, CM };
enum class PumpKind { Power, Curve, ConstHP };
enum class Fixed { None, Open, Closed };  // a status fixed by the file or a control

inline bool is_valve(LinkType t) { return t >= LinkType::PRV; }

struct Demand {
    double base = 0;   // cfs
    int pattern = -1;  // -1: the default pattern
};

struct Curve {
    std::string id;
    std::vector<double> x, y;  // as read (file units)
};

struct Pattern {
    std::string id;
    std::vector<double> factors;
};

struct Node {
    std::string id;
    NodeType type = NodeType::Junction;
    double elev = 0;  // ft
    // Junctions
    std::vector<Demand> demands;
    double emitter = 0;  // cfs per ft^exponent
    // Reservoirs: head = elev (x pattern factor)
    int pattern = -1;
    // Tanks
    double init_level = 0, min_level = 0, max_level = 0;  // ft above elev
    double diameter = 0, min_volume = 0;                  // ft, ft3
    int vol_curve = -1;
    std::vector<double> curve_level, curve_volume;  // volume curve (ft, ft3)
    bool overflow = false;
};

struct Link {
    std::string id;
    LinkType type = LinkType::Pipe;
    std::size_t from = 0, to = 0;
    double length = 0, diameter = 0, roughness = 0;  // ft, ft, (HW C | DW ft | CM n)
    double minor = 0;                                // K
    // Initial state
    bool init_open = true;
    double init_setting = 0;  // pump speed, valve setting (internal units), pipe roughness
    bool setting_fixed = false;  // valve given a fixed status (OPEN/CLOSED) in the file
    Fixed init_fixed = Fixed::None;
    // Pumps
    PumpKind pump = PumpKind::Curve;
    int curve = -1;       // head curve (pumps), loss curve (GPV)
    double power = 0;     // constant power, ft*cfs (head x flow)
    int speed_pattern = -1;
    // Fitted power head curve h = h0 - r q^n (cfs, ft); multi-point in q[], h[].
    double h0 = 0, r = 0, n = 1, qmax = 0;
    std::vector<double> cq, ch;  // piecewise-linear curve (cfs, ft)
};

// A simple control: LINK id status|setting IF NODE id ABOVE|BELOW value,
// AT TIME t, AT CLOCKTIME t.
struct Control {
    enum Kind { Low, High, Timer, Clock } kind = Timer;
    std::size_t link = 0;
    std::size_t node = 0;
    double grade = 0;  // head (ft) of the level condition
    long time = 0;     // seconds
    Fixed status = Fixed::None;  // OPEN/CLOSED, or None with a setting
    double setting = 0;
};

// A rule of [RULES], compiled.
struct RuleClause {
    enum Obj { NodeObj, LinkObj, SystemObj } obj = NodeObj;
    std::size_t index = 0;
    enum Var { Demand, Head, Grade, Level, Pressure, Flow, Status, Setting, Time, ClockTime, FillTime, DrainTime } var = Head;
    enum Op { EQ, NE, LE, GE, LT, GT, IS, NOT, BELOW, ABOVE } op = EQ;
    double value = 0;
    double tol = 0;  // 0.001 in the file's units of the value, in internal units (none for times)
    int status = 0;  // 1 open, 0 closed, 2 active (Status comparisons)
    bool or_join = false;  // joined to the previous clause by OR
};
struct RuleAction {
    std::size_t link = 0;
    Fixed status = Fixed::None;
    bool is_setting = false;
    double setting = 0;
};
struct Rule {
    std::string id;
    std::vector<RuleClause> premises;
    std::vector<RuleAction> then_actions, else_actions;
    double priority = 0;
};

struct Options {
    double qcf = 448.831;   // file flow units per cfs
    bool si = false;
    HeadLoss headloss = HeadLoss::HW;
    double viscosity = 1.1e-5;  // ft2/s
    double spgrav = 1.0;
    int trials = 200;
    double accuracy = 0.001;
    int checkfreq = 2, maxcheck = 10;
    double damplimit = 0;
    double headerror = 0, flowchange = 0;  // ft, cfs: further convergence tests, 0 when not set
    int unbalanced_extra = -1;  // -1 stop; >= 0 continue with this many further trials
    int default_pattern = -1;
    double demand_mult = 1.0;
    double emitter_exp = 0.5;
    bool emitter_backflow = true;  // an emitter below its junction's elevation takes water in
    bool pda = false;
    double pmin = 0, preq = 0.1, pexp = 0.5;  // ft, ft
};

struct Times {
    // hstep: the step the run takes and reports at, the least of the file's
    // hydraulic, pattern and report steps; rstep: the file's report step.
    long duration = 0, hstep = 3600, pstep = 3600, pstart = 0, start_clock = 0;
    long rstep = 3600;
    long rule_step = 0;  // 0: hstep / 10
};

struct Network {
    std::vector<Node> nodes;  // junctions, then reservoirs, then tanks
    std::size_t njunctions = 0, nreservoirs = 0, ntanks = 0;
    std::vector<Link> links;
    std::vector<Pattern> patterns;
    std::vector<Curve> curves;
    std::vector<Control> controls;
    std::vector<Rule> rules;
    Options opt;
    Times times;
};

// The links with an end at a reservoir or tank, in link order: those whose
// flows make up the reservoirs' and tanks' net flows.
inline std::vector<std::size_t> fixed_head_links(const Network& net) {
    std::vector<std::size_t> links;
    for (std::size_t k = 0; k < net.links.size(); ++k)
        if (net.links[k].from >= net.njunctions || net.links[k].to >= net.njunctions) links.push_back(k);
    return links;
}

}  // namespace tk
