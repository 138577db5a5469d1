// api.closingmark: the END section, the last of every model file. It holds no
// data, so the module offers nothing and loads nothing.
#include <pybind11/pybind11.h>

PYBIND11_MODULE(closingmark, m) { m.doc() = "The END section: no data, no operations."; }
