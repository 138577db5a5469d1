// SCADA devices (table scada_device): type words, schema, reads and changes with undo.
#include "shared/scada_record.hpp"
#include "shared/series.hpp"

namespace rec = nm::record;

namespace {

// Describes the columns of scada_device once and hands that description to the shared record and
// SCADA helpers, which bind the Python functions from it. The id has the form Text, the other
// three columns OptText.
const rec::Kind kDeviceRows{"scada_device", "scada_device", "",
                            {{"id", rec::Form::Text},
                             {"name", rec::Form::OptText},
                             {"address", rec::Form::OptText},
                             {"sd_type", rec::Form::OptText}}};

rec::Record make_device(py::handle input) { return rec::make_record(kDeviceRows, input); }

// Keeps the address of kDeviceRows, so that description must outlive it. Both are namespace-scope
// constants of this module, and kDeviceRows is declared first.
const nm::scada::Kind kDevice{&kDeviceRows, make_device};

}  // namespace

PYBIND11_MODULE(telemunits, m) {
    m.doc() = "SCADA devices: type words, schema, reads and changes with undo.";
    rec::bind_neighbours(m, kDeviceRows);
    nm::series::bind_words(m, {{"SCADA_DEVICE_TYPE_PRESSURE", "PRESSURE"},
                               {"SCADA_DEVICE_TYPE_DEMAND", "DEMAND"},
                               {"SCADA_DEVICE_TYPE_QUALITY", "QUALITY"},
                               {"SCADA_DEVICE_TYPE_LEVEL", "LEVEL"},
                               {"SCADA_DEVICE_TYPE_FLOW", "FLOW"},
                               {"SCADA_DEVICE_TYPE_UNKNOWN", "UNKNOWN"}});
    nm::scada::bind_reads(m, kDevice);
    nm::scada::bind_changes(m, kDevice, "ScadaDevice");
}
