// Schema descriptors of the map records: {"type", "optional", "readonly"} in that order.
#pragma once
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace nm::maplines {

inline py::dict descriptor(const char* type, bool optional = false, bool readonly = false) {
    py::dict d;
    d["type"] = type;
    d["optional"] = optional;
    d["readonly"] = readonly;
    return d;
}

}  // namespace nm::maplines
