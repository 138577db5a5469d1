// api.probesites: the stored sensor placement results, the rows of `sensor_placement` as they are.
#include <pybind11/pybind11.h>

#include "shared/result_rows.hpp"

PYBIND11_MODULE(probesites, m) {
    m.doc() = "Stored sensor placement results, read only.";
    nm::results::bind_reader_names(m);
    nm::results::bind_table_rows(m, "get_all_sensor_placements", "sensor_placement");
}
