// Cleaning of the SCADA records: every device deleted, every element deleted,
// or every device's series emptied, each built as a change set and run as one
// batch through the SCADA executors.
#include <pybind11/pybind11.h>

#include "shared/batch_run.hpp"
#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/sections.hpp"

namespace py = pybind11;
namespace sec = nm::sections;

namespace {

using Build = py::object (*)(py::handle name);

// One delete record {"type", "id"} per stored id of `table`.
py::object deletes_of(py::handle name, const char* table, const char* type) {
    nm::ChangeSet cs;
    for (auto row : nm::db::read_all(nm::require_str(name, "name"), std::string("select id from ") + table)) {
        py::dict rec;
        rec["type"] = type;
        rec["id"] = row[py::str("id")];
        cs.remove(rec);
    }
    return py::cast(std::move(cs));
}

py::object clean_device_cs(py::handle name) { return deletes_of(name, "scada_device", sec::TYPE_SCADA_DEVICE); }
py::object clean_element_cs(py::handle name) { return deletes_of(name, "scada_element", sec::TYPE_SCADA_ELEMENT); }

// One update per device that has data, replacing its series by an empty one.
py::object clean_device_data_cs(py::handle name) {
    nm::ChangeSet cs;
    for (auto row : nm::db::read_all(nm::require_str(name, "name"),
                                     "select distinct device_id from scada_device_data")) {
        py::dict rec;
        rec["type"] = sec::TYPE_SCADA_DEVICE_DATA;
        rec["device_id"] = row[py::str("device_id")];
        rec["data"] = py::list();
        cs.update(rec);
    }
    return py::cast(std::move(cs));
}

struct Cleaning {
    const char* builder;
    const char* executor;
    Build build;
};

constexpr Cleaning kCleanings[] = {
    {"clean_scada_device_cs", "clean_scada_device", clean_device_cs},
    {"clean_scada_element_cs", "clean_scada_element", clean_element_cs},
    {"clean_scada_device_data_cs", "clean_scada_device_data", clean_device_data_cs},
};

}  // namespace

PYBIND11_MODULE(telemsweep, m) {
    m.doc() = "Cleaning of the SCADA records, each one batch.";
    nm::ensure_database_module();
    m.attr("execute_batch_command") = py::module_::import("api.cmdrunner").attr("execute_batch_command");

    for (const Cleaning& c : kCleanings)
        m.def(c.builder, [&c](py::object name) { return c.build(name); }, py::arg("name"),
              ("Takes the project name; returns the change set (not executed) that clears every " +
               nm::doc::words(std::string(c.executor).substr(6)) + " record.")
                  .c_str());
    for (const Cleaning& c : kCleanings)
        m.def(
            c.executor,
            [&c](py::object name) {
                py::object cs = c.build(name);
                return nm::batch::execute_batch_command(nm::str_of(name), cs);
            },
            py::arg("name"),
            ("Takes the project name; runs " + std::string(c.builder) +
             " as one batch (one history entry) and returns the batch's change set.")
                .c_str());
}
