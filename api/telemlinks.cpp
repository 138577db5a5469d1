// SCADA elements (table scada_element): a map point for one measurement, the
// device that serves it, an optional binding to a network element and a status.
#include <cstring>

#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/scada_record.hpp"
#include "shared/series.hpp"

namespace rec = nm::record;
namespace ser = nm::series;

namespace {

constexpr const char* STATUS_OFFLINE = "OFF";

const rec::Kind kElementRows{"scada_element", "scada_element", "",
                             {{"id", rec::Form::Text},
                              {"x", rec::Form::Float},
                              {"y", rec::Form::Float},
                              {"device_id", rec::Form::OptText},
                              {"model_id", rec::Form::OptText},
                              {"model_type", rec::Form::OptText},
                              {"status", rec::Form::OptText}}};
constexpr size_t kStatus = 6;

// An element without a status is offline.
rec::Record make_element(py::handle input) {
    rec::Record r = rec::make_record(kElementRows, input);
    if (r.values[kStatus].is_none()) r.values[kStatus] = py::str(STATUS_OFFLINE);
    return r;
}

const nm::scada::Kind kElement{&kElementRows, make_element};

struct ModelKind {
    const char* word;
    bool (*test)(const std::string&, std::string_view);
};
const ModelKind kModelKinds[] = {
    {"JUNCTION", nm::registry::is_junction}, {"RESERVOIR", nm::registry::is_reservoir},
    {"TANK", nm::registry::is_tank},         {"PIPE", nm::registry::is_pipe},
    {"PUMP", nm::registry::is_pump},         {"VALVE", nm::registry::is_valve},
};

// Whether the first operation may be written as far as its binding goes:
// neither "model_id" nor "model_type" leaves the binding alone; both must name
// an element of exactly that kind; one without the other is refused.
bool check_model(py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    bool has_id = ser::has_key(op, "model_id");
    bool has_type = ser::has_key(op, "model_type");
    if (!has_id && !has_type) return true;
    if (has_id != has_type) return false;
    py::object type = ser::item(op, "model_type");
    if (!py::isinstance<py::str>(type)) return false;
    std::string word = type.cast<std::string>();
    for (const ModelKind& k : kModelKinds)
        if (word == k.word) return k.test(project, nm::require_str(ser::item(op, "model_id"), "model_id"));
    return false;
}

}  // namespace

PYBIND11_MODULE(telemlinks, m) {
    m.doc() = "SCADA elements: constants, schema, reads, model binding check and changes with undo.";
    rec::bind_neighbours(m, kElementRows);
    ser::bind_words(m, {{"SCADA_TYPE_PRESSURE", "PRESSURE"},
                        {"SCADA_TYPE_DEMAND", "DEMAND"},
                        {"SCADA_TYPE_QUALITY", "QUALITY"},
                        {"SCADA_TYPE_LEVEL", "LEVEL"},
                        {"SCADA_TYPE_FLOW", "FLOW"}});
    py::list model_types;
    for (const ModelKind& k : kModelKinds) {
        std::string constant = std::string("SCADA_MODEL_TYPE_") + k.word;
        m.attr(constant.c_str()) = k.word;
        model_types.append(m.attr(constant.c_str()));
    }
    m.attr("SCADA_ELEMENT_STATUS_OFFLINE") = STATUS_OFFLINE;
    m.attr("SCADA_ELEMENT_STATUS_ONLINE") = "ON";
    m.attr("_scada_model_types") = model_types;
    nm::scada::bind_reads(m, kElement);
    m.def("_check_model", &check_model, py::arg("name"), py::arg("cs"),
          "Takes the project name and a change set; returns True when its first operation names no model element, or "
          "\"model_id\" and \"model_type\" name an element of exactly that kind.");
    nm::scada::bind_changes(m, kElement, "ScadaModel", check_model);
}
