// What the zone generators share: the inflated outline of a member list and
// the check of the inflation distance.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace nm::zonemake {

// The boundary walk of `nodes` (accurate mode off) offset outwards by `delta`,
// through the host entries of api.zonegeom; their errors reach the caller.
py::object inflated_outline(const std::string& project, py::handle nodes, double delta);

// The inflation distance as given; a value that is not finite raises ValueError.
double require_delta(double delta);

}  // namespace nm::zonemake
