// api.failureodds: pipe risk probability results (`pipe_risk_probability`)
// and the pipe layer with its geometries (`gis_pipe`), both written by the
// risk analysis outside the model; read only.
#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>
#include <string>

#include "shared/db.hpp"
#include "shared/pg.hpp"
#include "shared/pyutil.hpp"
#include "shared/result_rows.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
using nlohmann::json;
using nm::series::item;

namespace {

// Column of gis_pipe whose value becomes the key of each pipe in the geometries result; it must
// match the table's spelling exactly.
constexpr const char* kCode = "编码";
// Used both as the alias in the geometry query and as the key that is later read and then left out
// of the entry, so these uses have to stay the same word.
constexpr const char* kGeometry = "geometry";

// Selected fields of a row, in the given order, as stored.
py::dict pick(py::handle row, std::initializer_list<const char*> keys) {
    // Keeps the output limited to the named columns although the queries select all of them, so a
    // column added to the table does not leak into the results.
    py::dict out;
    for (const char* k : keys) out[k] = item(row, k);
    return out;
}

// Gives the row, or None when the pipe has no stored result; both single-pipe readers test for
// that and answer with an empty mapping.
py::object risk_row(const std::string& project, const std::string& pipe_id) {
    return nm::db::try_read(project,
                            "select * from pipe_risk_probability where pipeid = " + nm::sql_literal(pipe_id));
}

py::dict get_pipe_risk_probability_now(py::object name, py::object pipe_id) {
    std::string project = nm::require_str(name, "name");
    py::object row = risk_row(project, nm::require_str(pipe_id, "pipe_id"));
    if (row.is_none()) return py::dict();
    py::dict out = pick(row, {"pipeid", "pipeage", "risk_probability_now"});
    // Only this reader turns the id into text, so a stored 12 comes back as "12"; the other
    // readers pass the id on as stored.
    out["pipeid"] = py::str(out["pipeid"]);
    return out;
}

py::dict get_pipe_risk_probability(py::object name, py::object pipe_id) {
    std::string project = nm::require_str(name, "name");
    py::object row = risk_row(project, nm::require_str(pipe_id, "pipe_id"));
    if (row.is_none()) return py::dict();
    return pick(row, {"pipeid", "x", "y"});
}

// Every row of a statement, run on the project's registered connection.
nm::PgResult rows_of(const std::string& project, const std::string& sql) {
    return nm::pg_exec(nm::project_conn(project), sql);
}

py::list get_network_pipe_risk_probability_now(py::object name) {
    nm::PgResult r = rows_of(nm::require_str(name, "name"), "select * from pipe_risk_probability");
    py::list out;
    for (int i = 0; i < r.rows(); ++i) out.append(pick(r.row_dict(i), {"pipeid", "pipeage", "risk_probability_now"}));
    return out;
}

// Reads the whole table and filters here, so even an empty id list costs a full read. The result
// follows the order of the table rows, not of pipe_ids: an id listed twice adds nothing, and an id
// without a stored result is simply absent.
py::list get_pipes_risk_probability(py::object name, py::object pipe_ids) {
    std::string project = nm::require_str(name, "name");
    py::list ids = nm::require_list(pipe_ids, "pipe_ids");
    nm::PgResult r = rows_of(project, "select * from pipe_risk_probability");
    py::list out;
    for (int i = 0; i < r.rows(); ++i) {
        py::dict row = r.row_dict(i);
        // Membership uses Python equality, so the text "12" does not match a stored integer 12. A
        // negative answer means that a comparison raised, and that Python error must be passed on
        // before anything else is called.
        int listed = PySequence_Contains(ids.ptr(), item(row, "pipeid").ptr());
        if (listed < 0) throw py::error_already_set();
        if (listed) out.append(pick(row, {"pipeid", "x", "y"}));
    }
    return out;
}

// A parsed JSON value as host values: objects as mappings, arrays as lists.
py::object host_value(const json& v) {
    switch (v.type()) {
        case json::value_t::object: {
            py::dict d;
            // The JSON library keeps object members sorted by key, so the mapping comes out in
            // that order and not in the order of the text.
            for (auto it = v.begin(); it != v.end(); ++it) d[py::str(it.key())] = host_value(it.value());
            return d;
        }
        case json::value_t::array: {
            py::list l;
            for (const json& e : v) l.append(host_value(e));
            return l;
        }
        case json::value_t::string: return py::str(v.get<std::string>());
        case json::value_t::boolean: return py::bool_(v.get<bool>());
        case json::value_t::number_integer: return py::int_(v.get<long long>());
        // The parser stores whole numbers without a minus sign as unsigned, so 5 arrives here and
        // -5 in the case above; both are needed to cover the full range.
        case json::value_t::number_unsigned: return py::int_(v.get<unsigned long long>());
        case json::value_t::number_float: return py::float_(v.get<double>());
        default: return py::none();
    }
}

// The "coordinates" member of a GeoJSON geometry text.
py::object coordinates_of(py::handle text) {
    // Anything but text stops the call with a type error, None included, so one such row ends the
    // whole geometries read.
    if (!py::isinstance<py::str>(text))
        nm::throw_type_error("the GeoJSON geometry must be text, not " +
                             py::str(py::type::handle_of(text).attr("__name__")).cast<std::string>());
    json doc;
    try {
        doc = json::parse(nm::str_of(text));
    } catch (const json::parse_error& e) {
        nm::throw_value_error(std::string("invalid GeoJSON text: ") + e.what());
    }
    // Tested before the lookup so that a document such as [1, 2] is reported as the wrong type and
    // not as a missing key.
    if (!doc.is_object()) nm::throw_type_error("the GeoJSON geometry is not an object");
    auto it = doc.find("coordinates");
    if (it == doc.end()) nm::throw_key_error(py::str("coordinates"));
    // For {"type": "Point", "coordinates": [1.5, 2]} this gives the list [1.5, 2], with a float
    // and an int; deeper nesting of lines and polygons is kept as nested lists.
    return host_value(*it);
}

py::dict get_pipe_risk_probability_geometries(py::object name) {
    std::string project = nm::require_str(name, "name");
    // The star already brings the table's own geometry column, and the alias adds a second one of
    // the same name. Only the GeoJSON text can be parsed by coordinates_of, so it matters which of
    // the two the row mapping keeps.
    nm::PgResult r =
        rows_of(project, std::string("select *, ST_AsGeoJSON(geometry) AS ") + kGeometry + " from gis_pipe");
    py::dict out;
    for (int i = 0; i < r.rows(); ++i) {
        py::dict row = r.row_dict(i);
        py::object code = item(row, kCode);
        py::dict entry;
        entry["points"] = coordinates_of(item(row, kGeometry));
        // The geometry is skipped because "points" already carries it; the code column stays in
        // the entry besides being its key.
        for (auto kv : row)
            if (nm::str_of(kv.first) != kGeometry) entry[kv.first] = kv.second;
        // Codes are expected to be unique: a later row with the same code replaces the earlier
        // entry.
        out[code] = entry;
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(failureodds, m) {
    m.doc() = "Pipe risk probability results and the pipe layer geometries, read only.";
    nm::results::bind_reader_names(m);

    // The bound functions take plain Python objects, so pybind11 lets any value through and the
    // type checks are those of require_str and require_list.
    m.def("get_pipe_risk_probability_now", &get_pipe_risk_probability_now, py::arg("name"), py::arg("pipe_id"),
          "Takes the project name and a pipe id (pipe_id); returns {\"pipeid\", \"pipeage\", \"risk_probability_now\"} "
          "of its stored risk result, or an empty mapping when it has none.");
    m.def("get_pipe_risk_probability", &get_pipe_risk_probability, py::arg("name"), py::arg("pipe_id"),
          "Takes the project name and a pipe id (pipe_id); returns {\"pipeid\", \"x\", \"y\"} of its stored risk "
          "result, or an empty mapping when it has none.");
    m.def("get_network_pipe_risk_probability_now", &get_network_pipe_risk_probability_now, py::arg("name"),
          "Takes the project name; returns the current risk probability of every pipe with a stored risk result, as a "
          "list of mappings.");
    m.def("get_pipes_risk_probability", &get_pipes_risk_probability, py::arg("name"), py::arg("pipe_ids"),
          "Takes the project name and a list of pipe ids (pipe_ids); returns {\"pipeid\", \"x\", \"y\"} of the stored "
          "risk result of each listed pipe.");
    m.def("get_pipe_risk_probability_geometries", &get_pipe_risk_probability_geometries, py::arg("name"),
          "Takes the project name; returns every pipe of the pipe layer by its code: its stored columns and "
          "\"points\", the coordinates of its geometry.");
}
