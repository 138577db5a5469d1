// Extended-period simulation: demands and patterns at each instant, controls
// and rules, the gradient solve, tank levels integrated between instants,
// and the state with its source shares kept at every reported step.
#pragma once

#include <vector>

#include "network.hpp"
#include "shares.hpp"

namespace tk {

struct StepResult {
    long t = 0;
    // Hydraulics (kept when asked for), in the file's units: head in ft or
    // m, flow in the file's flow units.
    std::vector<double> head, demand, flow;
    std::vector<char> open;
    std::vector<char> status;  // per link: 0 closed, 1 open, 2 a control valve that regulates
    Shares shares;
};

struct RunResult {
    std::vector<StepResult> steps;
    bool unbalanced = false;  // a step ended unbalanced and the file let the run go on
    std::size_t solves = 0;   // hydraulic solutions over the run, intermediate instants included
};

// The number of reported steps: 1 for a steady state, else
// floor(duration / hydraulic step) + 1.
std::size_t reported_steps(const Times& t);

RunResult simulate(const Network& net, bool keep_hydraulics);

}  // namespace tk
