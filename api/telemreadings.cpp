// Readings of SCADA devices (table scada_device_data): one time series of
// (time, value) points per device id, replaced whole or changed point by point,
// each change with its undo.
//   series replacement redo: delete of the device's rows, then one insert per given point
//                      undo: the same delete, then one insert per stored point
//   point add          redo: insert        undo: delete of (device_id, time)
//   point delete       redo: delete        undo: insert of the stored value
#include <set>

#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace ser = nm::series;

namespace {

// Serves as the type word in change records only; the SQL texts below spell the table name out
// themselves.
constexpr const char* TYPE = "scada_device_data";

// Ends with ";" so that statements can be joined by line breaks into one script, as build_set
// does. Device and time are quoted as text, while the value is written as a bare number.
std::string insert_sql(const std::string& device, const std::string& time, double value) {
    return "insert into scada_device_data (device_id, time, value) values (" + nm::sql_literal(device) + ", " +
           nm::sql_literal(time) + ", " + nm::number_text(value) + ");";
}

// Used for both directions of a replacement; for a device without rows it simply deletes nothing.
std::string delete_all_sql(const std::string& device) {
    return "delete from scada_device_data where device_id = " + nm::sql_literal(device) + ";";
}

// One condition shared by the presence test, the stored-value read and the delete, so all three
// address the same row. It starts with a blank because callers append it directly to the table
// name.
std::string point_where(const std::string& device, const std::string& time) {
    return " where device_id = " + nm::sql_literal(device) + " and time = " + nm::sql_literal(time);
}

std::string point_select(const std::string& device, const std::string& time) {
    return "select * from scada_device_data" + point_where(device, time);
}

std::string point_delete_sql(const std::string& device, const std::string& time) {
    return "delete from scada_device_data" + point_where(device, time) + ";";
}

py::dict point(const std::string& time, double value) {
    py::dict p;
    p["time"] = time;
    p["value"] = value;
    return p;
}

// The device handle is stored as the caller gave it, so the result repeats the caller's own id
// object.
py::dict series_of(py::handle device, py::list data) {
    py::dict s;
    s["device_id"] = device;
    s["data"] = data;
    return s;
}

// "data" is a list, so its descriptor carries a nested "element" mapping that describes one
// reading.
py::dict get_scada_device_data_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict element;
    element["time"] = ser::descriptor("str");
    element["value"] = ser::descriptor("float");
    py::dict data = ser::descriptor("list");
    data["element"] = element;
    py::dict out;
    out["device_id"] = ser::descriptor("str", false, true);
    out["data"] = data;
    return out;
}

// Serves the public read and also supplies the old series for the undo of a replacement. The
// device id in the result comes from the argument, not from the rows.
py::dict read_series(const std::string& project, py::handle device) {
    std::string id = nm::require_str(device, "device_id");
    py::list data;
    for (auto row : nm::db::read_all(project, "select * from scada_device_data where device_id = " +
                                                  nm::sql_literal(id) + " order by time"))
        data.append(point(ser::text_of(ser::item(row, "time"), "time"),
                          ser::float_of(ser::item(row, "value"), "value")));
    return series_of(device, data);
}

py::dict get_scada_device_data(py::object name, py::object device_id) {
    return read_series(nm::require_str(name, "name"), device_id);
}

// The device id and the time of a point operation, as text.
struct Point {
    // The operation is kept beside the text forms: SQL uses the texts, while change records repeat
    // the values as the caller wrote them.
    py::object op;
    std::string device;
    std::string time;
};

// Only the first operation of the change set is looked at; further ones have no effect on a point
// change.
Point point_of(py::handle cs) {
    Point p{ser::first_operation(cs), {}, {}};
    p.device = ser::text_of(ser::item(p.op, "device_id"), "device_id");
    p.time = ser::text_of(ser::item(p.op, "time"), "time");
    return p;
}

// {"device_id", "time"} as the operation holds them.
py::dict point_key(const Point& p) {
    py::dict out;
    out["device_id"] = ser::item(p.op, "device_id");
    out["time"] = ser::item(p.op, "time");
    return out;
}

// Builds the redo and undo without executing them. For a device with 2 stored points and 3 given
// ones, the redo is one delete and 3 inserts, the undo one delete and 2 inserts. An empty "data"
// list leaves just the delete in the redo, which clears the device.
nm::DbChangeSet build_set(py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    py::object device = ser::item(op, "device_id");
    // The old series must be read before the redo runs, as it is the only source for the undo.
    // This call also checks that the device id is a string, which the cast below relies on.
    py::dict stored = read_series(project, device);
    std::string id = device.cast<std::string>();
    std::string redo = delete_all_sql(id);
    py::list data;
    std::set<std::string> times;
    for (auto given : ser::take_list(ser::item(op, "data"))) {
        std::string time = ser::text_of(ser::item(given, "time"), "time");
        double value = ser::float_of(ser::item(given, "value"), "value");
        // A point is one reading: a series naming a time twice could not be undone.
        if (!times.insert(time).second)
            nm::throw_value_error("scada_device_data: time " + nm::py_repr(py::str(time)) +
                                  " is given more than once for device " + nm::py_repr(device));
        redo += "\n" + insert_sql(id, time, value);
        data.append(point(time, value));
    }
    // The undo deletes first as well, because at that point the table holds the new points, and
    // re-inserting the old ones beside them would mix the two series.
    std::string undo = delete_all_sql(id);
    for (auto p : stored["data"])
        undo += "\n" + insert_sql(id, p["time"].cast<std::string>(), p["value"].cast<double>());
    // Both records are updates carrying a whole series, the new one for redo and the stored one
    // for undo, so neither has to be worked out from the other.
    return ser::built(std::move(redo), std::move(undo),
                      ser::change_record(nm::API_UPDATE, TYPE, series_of(device, data)),
                      ser::change_record(nm::API_UPDATE, TYPE, stored));
}

// Reads nothing from the database: the new point is fully known from the operation, and its undo
// needs just device and time. That undo is right only if the point was absent before, which
// point_change tests.
nm::DbChangeSet build_add(py::handle name, py::handle cs) {
    nm::require_str(name, "name");
    Point p = point_of(cs);
    double value = ser::float_of(ser::item(p.op, "value"), "value");
    py::dict added = point_key(p);
    added["value"] = value;
    return ser::built(insert_sql(p.device, p.time, value), point_delete_sql(p.device, p.time),
                      ser::change_record(nm::API_ADD, TYPE, added),
                      ser::change_record(nm::API_DELETE, TYPE, point_key(p)));
}

// The operation names just device and time, so the value has to be fetched from the table while
// the row still exists; without it the undo could not restore the reading.
nm::DbChangeSet build_delete(py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    Point p = point_of(cs);
    double value = ser::float_of(ser::item(nm::db::read(project, point_select(p.device, p.time)), "value"), "value");
    // The undo record is the key plus the fetched value, the same shape as an add operation.
    py::dict restored = point_key(p);
    restored["value"] = value;
    return ser::built(point_delete_sql(p.device, p.time), insert_sql(p.device, p.time, value),
                      ser::change_record(nm::API_DELETE, TYPE, point_key(p)),
                      ser::change_record(nm::API_ADD, TYPE, restored));
}

py::object run(const std::string& project, const nm::DbChangeSet& built) {
    return py::cast(nm::db::execute_command(project, built));
}

// There is no presence test here, unlike the point changes: a replacement is valid whether or not
// the device has stored readings.
py::object set_scada_device_data(py::object name, py::object cs) {
    return run(nm::require_str(name, "name"), build_set(name, cs));
}

// A point add needs the point absent, a point delete present.
py::object point_change(py::handle name, py::handle cs, bool need_present,
                        nm::DbChangeSet (*build)(py::handle, py::handle)) {
    // The builder runs only after the presence test passes, so a refused change executes nothing
    // and returns an empty change set. The builder receives the raw arguments and reads the
    // operation again for itself.
    std::string project = nm::require_str(name, "name");
    Point p = point_of(cs);
    bool present = !nm::db::try_read(project, point_select(p.device, p.time)).is_none();
    // Adding at a time that already has a reading gives present = true against need_present =
    // false, so the add is refused; deleting an absent one is the reverse case.
    if (present != need_present) return py::cast(nm::ChangeSet());
    return run(project, build(name, cs));
}

py::object add_scada_device_data(py::object name, py::object cs) { return point_change(name, cs, false, build_add); }
py::object delete_scada_device_data(py::object name, py::object cs) {
    return point_change(name, cs, true, build_delete);
}

}  // namespace

PYBIND11_MODULE(telemreadings, m) {
    m.doc() = "Readings of SCADA devices: schema, series read, series replacement and point changes with undo.";
    nm::ensure_database_module();
    // The names are copied once, at import, so they can be reached through this module too.
    // Rebinding one of them in api.database later does not change the copy here.
    py::module_ db = py::module_::import("api.database");
    for (const char* n : {"read", "read_all", "try_read", "execute_command", "ChangeSet", "DbChangeSet",
                          "g_add_prefix", "g_update_prefix", "g_delete_prefix"})
        m.attr(n) = db.attr(n);
    m.def("get_scada_device_data_schema", &get_scada_device_data_schema, py::arg("name"),
          nm::doc::schema("scada_device_data").c_str());
    m.def("get_scada_device_data", &get_scada_device_data, py::arg("name"), py::arg("device_id"),
          "Takes the project name and a device id; returns {\"device_id\", \"data\": its readings as a list of "
          "{\"time\", \"value\"} in time order}.");
    // The last text is empty because a replacement has no refusal case to describe, while the add
    // and the delete each name theirs.
    nm::def_writer(
        m, "set_scada_device_data", &set_scada_device_data,
        nm::doc::writer("replace", "scada_device_data",
                        "\"device_id\" and \"data\", the device's new list of readings {\"time\", \"value\"}", ""));
    nm::def_writer(m, "add_scada_device_data", &add_scada_device_data,
                   nm::doc::writer("add", "scada_device_data", "one reading: \"device_id\", \"time\" and \"value\"",
                                   "when the device has a reading at that time already"));
    nm::def_writer(m, "delete_scada_device_data", &delete_scada_device_data,
                   nm::doc::writer("delete", "scada_device_data", "the \"device_id\" and \"time\" of one reading",
                                   "when there is no reading at that time"));
    // The three underscore functions return the built redo and undo without running them. They
    // also skip the presence test of point_change, so a caller who executes the result of an add
    // or delete must make sure of that condition.
    m.def("_set_scada_device_data", &build_set, py::arg("name"), py::arg("cs"),
          nm::doc::builder("replace", "scada_device_data",
                           "\"device_id\" and \"data\", the device's new list of readings {\"time\", \"value\"}")
              .c_str());
    m.def("_add_scada_device_data", &build_add, py::arg("name"), py::arg("cs"),
          nm::doc::builder("add", "scada_device_data", "one reading: \"device_id\", \"time\" and \"value\"").c_str());
    m.def("_delete_scada_device_data", &build_delete, py::arg("name"), py::arg("cs"),
          nm::doc::builder("delete", "scada_device_data", "the \"device_id\" and \"time\" of one reading").c_str());
}
