// api.mapnotes: map labels (table `labels`, keyed by their position x, y, each
// optionally anchored to a node): the Label record, its changes with undo, the
// cascade that detaches labels from a deleted node and the LABELS lines.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/lines.hpp"
#include "shared/map_lines.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace ser = nm::series;
using nm::DbChangeSet;
using nm::series::descriptor;

namespace {

// Turns label requests into SQL statements and change records that come in pairs, a change with
// its undo. A Label parses and quotes one input mapping, the three _sql functions render it, and
// the build functions hand ser::built each statement together with its inverse. The build
// functions do not write: add_label and change_existing first test whether the position is taken
// and then execute what was built. The position is the key of a label, so an update changes its
// text and node but does not move it. The import and export of LABELS lines stand apart and give
// no undo.
constexpr const char* kType = "label";

// Holds one label in two forms: plain values for the change records, and f_ strings already
// written as SQL literals, ready to be joined into statements. Both are filled once, in the
// constructor, so code that altered label or node afterwards would leave f_label and f_node out of
// step.
struct Label {
    std::string type = kType;
    double x = 0.0;
    double y = 0.0;
    std::string label;
    // None stands for a label without an anchor; the constructor turns other values into a Python
    // str.
    py::object node = py::none();
    std::string f_type = nm::sql_literal(kType);
    std::string f_label;
    std::string f_node;

    // The node may be missing or None, and both leave the member at None. The other three fields
    // are read without testing for their key first.
    explicit Label(py::handle input) {
        x = ser::float_of(ser::item(input, "x"), "x");
        y = ser::float_of(ser::item(input, "y"), "y");
        label = nm::text_form(ser::item(input, "label"), "label");
        if (ser::has_key(input, "node")) {
            py::object n = ser::item(input, "node");
            if (!n.is_none()) node = py::str(n);
        }
        f_label = nm::sql_literal(label);
        // A label without a node gets the bare SQL word null. Quoting that word would store a node
        // id spelled "null" instead.
        f_node = node.is_none() ? std::string("null") : nm::sql_literal(nm::str_of(node, "node"));
    }

    // stored_at writes its coordinates with number_text too, so a statement built from a Label
    // names the position by the same text as the lookup that found it.
    std::string sx() const { return nm::number_text(x); }
    std::string sy() const { return nm::number_text(y); }

    py::dict as_dict() const {
        py::dict d;
        d["type"] = type;
        d["x"] = x;
        d["y"] = y;
        d["label"] = label;
        d["node"] = node;
        return d;
    }
    // The position alone identifies a label, so a delete record needs nothing more; the text and
    // node travel in the matching add record.
    py::dict as_xy_dict() const {
        py::dict d;
        d["type"] = type;
        d["x"] = x;
        d["y"] = y;
        return d;
    }
};

// The project name is checked but not used further, as the schema does not depend on the project.
// Only node is flagged true, and it is also the one field whose key Label tests for before reading
// it.
py::dict get_label_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict s;
    s["x"] = descriptor("float", false);
    s["y"] = descriptor("float", false);
    s["label"] = descriptor("str", false);
    s["node"] = descriptor("str", true);
    return s;
}

// The stored row at a position, or None.
py::object stored_at(const std::string& project, double x, double y) {
    // Both coordinates are compared for exact equality, so a position that differs in its last
    // digit is a different key. None from here is how add_label and change_existing tell a free
    // position from a taken one.
    return nm::db::try_read(project, "select * from labels where x = " + nm::number_text(x) +
                                         " and y = " + nm::number_text(y));
}

// The x and y returned are the converted arguments and not the stored columns, so a Label made
// from the result addresses the very position that was asked for.
py::dict lookup(const std::string& project, py::handle px, py::handle py_) {
    double x = nm::require_number(px, "x"), y = nm::require_number(py_, "y");
    py::object row = stored_at(project, x, y);
    py::dict out;
    out["x"] = x;
    out["y"] = y;
    if (row.is_none()) {
        out["label"] = py::none();
        out["node"] = py::none();
    } else {
        py::object label = row["label"], node = row["node"];
        out["label"] = label.is_none() ? py::object(py::none()) : py::object(py::str(label));
        out["node"] = node.is_none() ? py::object(py::none()) : py::object(py::str(node));
    }
    return out;
}

// Serves as the add itself and as the undo of a delete. For the second use it has to write every
// column that a Label carries, or undoing a delete would lose data.
std::string insert_sql(const Label& l) {
    return "insert into labels (x, y, label, node) values (" + l.sx() + ", " + l.sy() + ", " + l.f_label + ", " +
           l.f_node + ");";
}
// Also the undo of an add, which is why it relies on nothing but the position.
std::string delete_sql(const Label& l) {
    return "delete from labels where x = " + l.sx() + " and y = " + l.sy() + ";";
}
// Writes label and node together even if only one of them changed, so the caller must pass a
// complete record. The position appears only in the where clause.
std::string update_sql(const Label& l) {
    return "update labels set label = " + l.f_label + ", node = " + l.f_node + " where x = " + l.sx() +
           " and y = " + l.sy() + ";";
}

// The texts an add or an update gives, checked before anything is read or
// built: the label as a LABELS line carries it, the node as an id.
void check_texts(py::handle op) {
    // The label is checked only if given, since an update may leave it out. An add without one
    // passes here and meets the Label constructor, which reads the key regardless.
    if (ser::has_key(op, "label")) nm::check_label_text(nm::text_form(ser::item(op, "label"), "label"), "label");
    nm::check_id_item(op, "node", true);
}

// Needs no read, because the undo of an add is simply a delete at the same position. It does not
// test that the position is free; add_label does that before calling it.
DbChangeSet build_add(py::handle name, py::handle cs) {
    nm::require_str(name, "name");
    check_texts(ser::first_operation(cs));
    Label fresh(ser::first_operation(cs));
    return ser::built(insert_sql(fresh), delete_sql(fresh), nm::with_marker(nm::API_ADD, fresh.as_dict()),
                      nm::with_marker(nm::API_DELETE, fresh.as_xy_dict()));
}

// The operation supplies just the position. The text and node are looked up while the row still
// stands, as the undo insert has to write them back.
DbChangeSet build_delete(py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    Label old(lookup(project, ser::item(op, "x"), ser::item(op, "y")));
    return ser::built(delete_sql(old), insert_sql(old), nm::with_marker(nm::API_DELETE, old.as_xy_dict()),
                      nm::with_marker(nm::API_ADD, old.as_dict()));
}

// Merges the given fields over the stored label. If the stored label is "Tank" at node N1 and the
// operation gives only the label "Well", the update writes "Well" and N1, and the undo writes
// "Tank" and N1.
DbChangeSet build_set(py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    check_texts(op);
    py::object x = ser::item(op, "x"), y = ser::item(op, "y");
    py::dict stored = lookup(project, x, y);
    Label old(stored);
    // The new record starts from its own copy of the stored label.
    auto base = py::reinterpret_steal<py::dict>(PyDict_Copy(stored.ptr()));
    // The x and y copied here are the operation values the lookup was made with, so the update and
    // its undo address the same row.
    for (const char* field : {"x", "y", "label", "node"})
        if (ser::has_key(op, field)) base[field] = ser::item(op, field);
    Label fresh(base);
    return ser::built(update_sql(fresh), update_sql(old), nm::with_marker(nm::API_UPDATE, fresh.as_dict()),
                      nm::with_marker(nm::API_UPDATE, old.as_dict()));
}

py::object execute(const std::string& project, const DbChangeSet& built) {
    return py::cast(nm::db::execute_command(project, built));
}

// An add at an occupied position, and an update or delete where no label
// stands, would leave an undo that does not restore the table: refused.
py::object add_label(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    // Done before the database is read, so a bad text is reported even if the position is already
    // taken.
    check_texts(ser::first_operation(cs));
    Label fresh(ser::first_operation(cs));
    // A refusal is an empty change set and not an exception, so callers have to look at the result
    // to learn that nothing was stored.
    if (!stored_at(project, fresh.x, fresh.y).is_none()) return py::cast(nm::ChangeSet());
    return execute(project, build_add(name, cs));
}

// Shared path of update and delete, with the builder passed in as a function pointer. The
// existence test must come before the builder runs, because lookup returns a mapping for an empty
// position too.
py::object change_existing(py::object name, py::object cs, DbChangeSet (*build)(py::handle, py::handle)) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    double x = nm::require_number(ser::item(op, "x"), "x"), y = nm::require_number(ser::item(op, "y"), "y");
    // Comparing the pointer singles out the update; a delete carries only a position and has no
    // texts to check.
    if (build == build_set) check_texts(op);
    if (stored_at(project, x, y).is_none()) return py::cast(nm::ChangeSet());
    return execute(project, build(name, cs));
}

// Gives one update record per matching row, without a label key. build_set keeps stored fields
// that are not given, so there the text survives, while node, present with the value None, is
// cleared. No match gives an empty change set.
py::object unset_label_by_node(py::object name, py::object node) {
    std::string project = nm::require_str(name, "name");
    std::string id = nm::require_str(node, "node");
    nm::ChangeSet out;
    nm::PgResult r = nm::db::query(project, "select x, y from labels where node = " + nm::sql_literal(id));
    for (int i = 0; i < r.rows(); ++i) {
        py::dict rec;
        rec["type"] = kType;
        rec["x"] = r.value(i, 0);
        rec["y"] = r.value(i, 1);
        rec["node"] = py::none();
        out.append(nm::with_marker(nm::API_UPDATE, rec));
    }
    return py::cast(out);
}

// Returns the SQL text without running it. The tokens 10, 20, Tank and N1 become a label anchored
// to N1; with only the first three, the node is null.
std::string netimport_label(py::object line) {
    auto tokens = nm::maplines::label_tokens(nm::require_str(line, "line"));
    double x = ser::token_float(nm::token_at(tokens, 0, "label", "x"));
    double y = ser::token_float(nm::token_at(tokens, 1, "label", "y"));
    // Called for its check alone, so that tokens[2] can be used below without a further test.
    nm::token_at(tokens, 2, "label", "text");
    std::string node = tokens.size() >= 4 ? nm::sql_literal(tokens[3]) : std::string("null");
    return "insert into labels (x, y, label, node) values (" + nm::number_text(x) + ", " + nm::number_text(y) + ", " +
           nm::sql_literal(tokens[2]) + ", " + node + ");";
}

py::list netexport_label(py::object name) {
    nm::PgResult r = nm::db::query(nm::require_str(name, "name"), "select * from labels");
    // The columns are looked up by name because "select *" returns them in the order the table has
    // them.
    int xc = PQfnumber(r.raw(), "x"), yc = PQfnumber(r.raw(), "y"), lc = PQfnumber(r.raw(), "label"),
        nc = PQfnumber(r.raw(), "node");
    py::list out;
    for (int i = 0; i < r.rows(); ++i) {
        auto text = [&](int c) { return py::str(r.value(i, c)).cast<std::string>(); };
        // A null node becomes empty text, so the line of an unanchored label ends with the
        // separating space.
        std::string node = r.is_null(i, nc) ? std::string() : text(nc);
        out.append(py::str(text(xc) + " " + text(yc) + " " + text(lc) + " " + node));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(mapnotes, m) {
    m.doc() = "Map labels: records keyed by position, changes with undo, and LABELS lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");

    // The fields are read-only, which keeps the f_ texts in step with the values they were made
    // from. f_x and f_y expose the numbers themselves, as a coordinate needs no quoting.
    py::class_<Label>(m, "Label")
        .def(py::init([](py::object input) { return Label(input); }), py::arg("input"))
        .def_readonly("type", &Label::type)
        .def_readonly("x", &Label::x)
        .def_readonly("y", &Label::y)
        .def_readonly("label", &Label::label)
        .def_readonly("node", &Label::node)
        .def_readonly("f_type", &Label::f_type)
        .def_readonly("f_x", &Label::x)
        .def_readonly("f_y", &Label::y)
        .def_readonly("f_label", &Label::f_label)
        .def_readonly("f_node", &Label::f_node)
        .def("as_dict", &Label::as_dict)
        .def("as_xy_dict", &Label::as_xy_dict);

    m.def("get_label_schema", &get_label_schema, py::arg("name"), nm::doc::schema("label").c_str());
    m.def(
        "get_label",
        [](py::object name, py::object x, py::object y) {
            // The position is tested first, as the lookup converts it.
            double dx = nm::require_number(x, "x"), dy = nm::require_number(y, "y");
            // The numbers are wrapped as Python floats again because lookup takes handles and does
            // its own conversion.
            return lookup(nm::require_str(name, "name"), py::float_(dx), py::float_(dy));
        },
        py::arg("name"), py::arg("x"), py::arg("y"),
        "Takes the project name and a position x, y (numbers); returns the label there as {\"x\", \"y\", \"label\", "
        "\"node\"}, or an empty mapping when none stands there.");
    // The names with a leading underscore return the built change without running it; those bound
    // through def_writer further down execute it.
    m.def(
        "_add_label", [](py::object n, py::object cs) { return build_add(n, cs); }, py::arg("name"), py::arg("cs"),
        nm::doc::builder("add", "label", "the new label: \"x\", \"y\", \"label\" (its text) and optionally \"node\"")
            .c_str());
    m.def(
        "_set_label", [](py::object n, py::object cs) { return build_set(n, cs); }, py::arg("name"), py::arg("cs"),
        nm::doc::builder("update", "label",
                         "the label's \"x\" and \"y\" and the fields to change among \"label\", \"node\"")
            .c_str());
    m.def(
        "_delete_label", [](py::object n, py::object cs) { return build_delete(n, cs); }, py::arg("name"),
        py::arg("cs"), nm::doc::builder("delete", "label", "the \"x\" and \"y\" of the label").c_str());
    nm::def_writer(
        m, "add_label", &add_label,
        nm::doc::writer("add", "label", "the new label: \"x\", \"y\", \"label\" (its text) and optionally \"node\"",
                        "when a label stands at that position already"));
    nm::def_writer(
        m, "set_label", [](py::object n, py::object cs) { return change_existing(n, cs, build_set); },
        nm::doc::writer("update", "label",
                        "the label's \"x\" and \"y\" and the fields to change among \"label\", \"node\"",
                        "when no label stands there"));
    nm::def_writer(
        m, "delete_label", [](py::object n, py::object cs) { return change_existing(n, cs, build_delete); },
        nm::doc::writer("delete", "label", "the \"x\" and \"y\" of the label", "when no label stands there"));
    m.def("unset_label_by_node", &unset_label_by_node, py::arg("name"), py::arg("node"),
          "Takes the project name and a node id; returns the change set (not executed) that sets \"node\" to None on "
          "every label anchored to it.");

    m.def("netimport_label", &netimport_label, py::arg("line"), nm::doc::import_line("label").c_str());
    m.def("netexport_label", &netexport_label, py::arg("name"), nm::doc::export_lines("label").c_str());
}
