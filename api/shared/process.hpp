// Starting child programs: the one place that speaks to the operating system's
// process interface.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace nm {

// Runs `argv[0]` (found on the program search path) with the argument list as
// given (no shell), the process environment plus `extra_env`, inheriting the
// standard streams, and waits for it. Returns the exit status (a signal death
// counts as failure: -1). Throws std::runtime_error when it cannot be started.
int run_program(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& extra_env);

}  // namespace nm
