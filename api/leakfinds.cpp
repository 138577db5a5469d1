// api.leakfinds: the stored burst location results, the rows of `burst_locate_result` as they are.
#include <pybind11/pybind11.h>

#include "shared/result_rows.hpp"

PYBIND11_MODULE(leakfinds, m) {
    m.doc() = "Stored burst location results, read only.";
    nm::results::bind_reader_names(m);
    nm::results::bind_table_rows(m, "get_all_burst_locate_results", "burst_locate_result");
}
