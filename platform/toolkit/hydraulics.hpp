// The gradient method for one instant: given the heads of reservoirs and
// tanks, the demands and the link statuses that controls set, it finds the
// junction heads and the link flows, switching check valves, pumps, valves
// and the links of full or empty tanks as their laws require.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "laws.hpp"
#include "linear_solve.hpp"
#include "network.hpp"

namespace tk {

struct Loss;
class Controls;

// A network that cannot be solved. The detail (e.g. the trials spent) stays
// at the end of the message when the caller adds the instant.
struct SolveError : std::runtime_error {
    explicit SolveError(const std::string& what, std::string detail = {})
        : std::runtime_error(what + detail), head_(what), detail_(std::move(detail)) {}
    SolveError at(const std::string& when) const { return SolveError(head_ + " at " + when, detail_); }

private:
    std::string head_, detail_;
};

// Hydraulic status of a link.
enum class Stat : std::uint8_t { Closed, Open, Active, XHead, XFlow };

constexpr double kHtol = 0.0005;   // ft
constexpr double kQtol = 0.0001;   // cfs

struct HydState {
    std::vector<double> H;        // head per node (fixed for reservoirs and tanks)
    std::vector<double> Q;        // flow per link, cfs
    std::vector<double> demand;   // required demand per junction, cfs
    std::vector<double> served;   // delivered demand per junction (pressure-driven)
    std::vector<double> emitted;  // emitter outflow per junction
    // Per link: the status that the file or a control gives, the setting
    // (pump speed, valve setting, pipe roughness), a valve's fixed status.
    std::vector<char> user_open;
    std::vector<double> setting;
    std::vector<Fixed> fixed;
    std::vector<Stat> stat;          // hydraulic status
    std::vector<char> tank_closed;   // shut by a full or empty tank
    std::vector<char> tank_full, tank_empty;  // per node (tanks only)
};

struct SolveResult {
    bool converged = false;
    int trials = 0;
    double relerr = 0;
};

class Hydraulics {
public:
    explicit Hydraulics(const Network& net);
    ~Hydraulics();
    void init_state(HydState& s) const;  // initial statuses and flows
    // Solves at the state's fixed heads and demands; throws SolveError when
    // the system is singular or the run must stop unbalanced.
    SolveResult solve(HydState& s);
    // Whether a link carries no flow in its current status.
    static bool closed(const HydState& s, std::size_t k) {
        return !s.user_open[k] || s.tank_closed[k] || s.stat[k] == Stat::Closed || s.stat[k] == Stat::XHead;
    }

private:
    // What one trial's flow update measured.
    struct Balance {
        double relerr = 0;       // sum of flow changes over the sum of flows (or the sum itself)
        double max_dq = 0;       // largest flow change of a link, cfs
        double max_herr = 0;     // largest head-loss error of a link, ft (when asked for)
    };
    // The head loss of a link other than a pipe or a TCV (those coefficients()
    // takes in its pass over every link) whose flow follows its law: false
    // for a valve that fixes a head or a flow.
    bool law_loss(const HydState& s, std::size_t k, double q, Loss& L) const;
    // An open TCV's loss: its setting's minor loss while it regulates, else
    // its own.
    Loss tcv_loss(const HydState& s, std::size_t k, double q) const;
    // An active pressure valve that holds its node's head this trial (the
    // links' closed flags as coefficients() found them).
    bool pinning(std::size_t k) const { return p_[k] == 0 && y_[k] == 0 && !shut_[k]; }
    void coefficients(HydState& s);
    // False, with nothing changed, when the equations cannot be solved.
    bool update_flows(HydState& s, double relax, Balance& bal);
    // After equations that could not be solved: where the junction whose
    // pivot failed lies in a part of the network that only active pressure
    // valves join to the rest (a dead end beyond a valve that holds the head
    // on its other side), the part is held for the trial by the closed-link
    // leak across each such valve in the matrix (the valves still hold their
    // heads and carry what continuity asks of them, which shuts a valve that
    // would have to run backwards); false when there is no such part.
    bool tie_cut_off_parts();
    // After equations that could not be solved, where no such part explains
    // it: the links at the junction whose pivot failed that carry no flow to
    // speak of carry it as it stands for the trial, out of the matrix. A
    // pipe running down to no flow has a conductance far beyond the others'
    // (its friction gradient falls towards nothing); where it joins
    // junctions that the rest of the network reaches only through links of
    // next to no conductance (a part cut off), their pivot is lost to
    // round-off, and the run goes on without it. False when there is no
    // such link (a value out of any network's range, for one).
    bool hold_idle_links(const HydState& s);
    // Why the equations could not be solved, and where.
    std::string unsolvable(const HydState& s) const;
    // Where the part of the network around junction i is tied to the rest
    // only through links whose conductance is lost beside that of the links
    // they meet (so that its equations are singular in floating point): the
    // weakest open one of those links, and the link of the largest
    // conductance at its ends, beside which it is lost; kNoLink for both
    // when the part reaches a fixed head, a head a valve holds, or is cut
    // off by closed links alone.
    static constexpr std::size_t kNoLink = static_cast<std::size_t>(-1);
    struct Tie {
        std::size_t weak = kNoLink, strong = kNoLink;
    };
    Tie weak_tie(std::size_t i) const;
    // Which way a value may put a link's resistance out of range.
    enum Side : unsigned { kRaises = 1, kLowers = 2 };
    // The value of link k that puts its resistance out of range the given
    // way (or a setting beyond any network's), worded with the value in the
    // file's units, and (when asked for) by how many orders of magnitude it
    // is out; empty when none is.
    std::string out_of_range_value(const HydState& s, std::size_t k, unsigned sides, double* orders = nullptr) const;
    // Whether the part of the network that holds junction i, walked over
    // every link but those that tie nothing in the matrix (active pressure
    // valves), floats: true unless it reaches a fixed head or a head a valve
    // holds. The valves that bound it are added to `valves` when given.
    bool floating_part(std::size_t i, std::vector<std::size_t>* valves) const;
    bool converged(const Balance& b) const;
    bool valve_status(HydState& s);
    bool link_status(HydState& s);
    bool tank_status(HydState& s);

    const Network& net_;
    std::size_t nj_;
    std::unique_ptr<const Controls> controls_;  // those tested inside a solve
    std::unique_ptr<SparseSpd> A_;
    // Per link: its ends, and the positions of its values in the matrix: the
    // diagonal of each end that is a junction and the off-diagonal value
    // between two junctions (-1 where there is none); where each end that is
    // a junction stands in the right-hand side; and whether the link is the
    // first to write its off-diagonal value (which it then sets rather than
    // adds to: the matrix is not cleared, its diagonal is set with the
    // right-hand side). In 32 bits: the loops over the links read half a
    // cache line per link.
    struct Slots {
        std::uint32_t a, b;
        std::int32_t da, db, edge;
        std::uint32_t ra, rb;
        bool edge_first;
    };
    // Per junction: the position of its diagonal value and of its row of the
    // right-hand side.
    struct JunctionPos {
        std::size_t diag, row;
    };
    std::vector<JunctionPos> junction_pos_;
    bool cleared_by_links_ = false;  // every value of the matrix is a diagonal or some link's first
    std::vector<Slots> slots_;
    std::vector<char> const_power_;   // per link: a constant-power pump
    std::vector<double> r_, m_, n_;   // resistance, minor loss coefficient, exponent per link
    std::vector<double> p_, y_;       // per link, per iteration
    std::vector<double> pe_, ye_, pd_, yd_;  // emitters, pressure-driven demands per junction
    std::vector<char> shut_;          // per link: closed this iteration
    std::vector<char> pipe_;          // per link: a pipe (its loss r |q|^n by H-W or C-M, else D-W)
    std::vector<DwPipe> dw_;          // per link (D-W only): a pipe's constants
    // Per such pipe: the flow its coefficients were last taken at, NaN when
    // they were not (a flow that has not changed since keeps them).
    std::vector<double> pipe_q_;
    std::vector<std::size_t> pipe_todo_;  // the pipes whose coefficients a trial takes anew ...
    std::vector<double> pipe_power_;      // ... and their |q|^n (H-W)
    std::vector<char> tcv_;           // per link: a TCV
    std::vector<std::size_t> other_links_;  // the links that are neither such pipes nor TCVs
    std::vector<double> d4_;          // per link: its diameter to the fourth (a TCV's minor loss from its setting)
    std::vector<char> pinned_;        // junction whose head a valve fixes this iteration
    std::vector<double> pin_head_;
    std::vector<std::size_t> pins_;   // those junctions, in the order the valves pinned them
    // Per such valve this trial: its end in the cut-off part and the node
    // whose head it holds.
    std::vector<std::pair<std::size_t, std::size_t>> ties_;
    std::vector<std::size_t> emitters_;  // junctions with an emitter
    // Per node, its links in link order: 2k + 1 where the link ends there,
    // 2k where it starts there (both for a link from a node to itself).
    std::vector<std::size_t> node_link_start_, node_links_;
    std::vector<double> vflow_;       // per active pressure valve: the flow continuity asks of it
    std::vector<std::size_t> tank_link_list_;   // links that touch a tank
    std::vector<std::size_t> pressure_valves_;  // PRVs and PSVs
    std::vector<std::size_t> switching_links_;  // check valves, pumps, FCVs
};

}  // namespace tk
