// api.loadspread: a module that binds nothing of its own; the demand
// calculations and distributions live in api.loadspreadsolve.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(loadspread, m) {
    m.doc() = "Demand spreading: binds nothing of its own; the calculations and distributions are in loadspreadsolve.";
}
