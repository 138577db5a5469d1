// Zone outlines offset by a distance through the polygon offsetting library
// "CClipper2.dll" in the "api" folder under the working directory.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace nm::geom {

// The ring offset by `delta`, closed; [] when the library gives no ring. A
// closed `boundary` loses its closing point in place first; an empty one raises
// IndexError; a library that cannot be loaded raises OSError.
py::list inflate_boundary(py::list boundary, double delta);

// The stored boundary of the region offset by `delta`; [] when there is no
// region of that id (the library is then not loaded).
py::list inflate_region(const std::string& name, const std::string& region_id, double delta);

}  // namespace nm::geom
