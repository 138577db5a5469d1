// api.catmarks: the tags of nodes and links (tables tags_node and tags_link),
// the record class Tag, the tag update with undo, the TAGS section lines and
// the change sets that clear the tag of an element being deleted.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"
#include "shared/text_sections.hpp"

namespace py = pybind11;
namespace ser = nm::series;
using nm::DbChangeSet;

namespace {

// Keeps the tags of nodes and links in two tables of the same shape, with the kind word choosing
// the table. An update reads the stored tag, lays the operation's fields over it and turns the old
// and the new state into Tag objects, whose ready-made SQL literals fill the undo and redo texts.
// Having no tag is a normal state, written as None, so removal is an update and not a delete.
// Import and export turn the same rows from and to text lines, and the cascades return an update
// for others to execute.
constexpr const char* kType = "tag";
constexpr const char* kNode = "NODE";
constexpr const char* kLink = "LINK";

// Text as it is, an int in decimal, a float in the number text form, any other
// value as the host's str(); None has no text form.
std::string text_form(py::handle value, const char* what) {
    // The type decides the form, and text is tested first so that it passes unchanged. Floats are
    // split off so that they take the shared number form and not that of str().
    PyObject* p = value.ptr();
    if (PyUnicode_Check(p)) return nm::require_str(value, what);
    if (PyFloat_Check(p)) return nm::number_text(PyFloat_AsDouble(p));
    return ser::text_of(value, what);
}

// Holds one tag twice: as plain values for the dict form and as SQL literals in the f_ fields. The
// literals are made once, in the constructor, so a later change to a plain field would not reach
// them; the Python binding exposes the fields as read-only.
struct Tag {
    std::string type = kType;
    std::string t_type;
    std::string id;
    // Empty optional means no tag, which differs from a tag with empty text.
    std::optional<std::string> tag;
    std::string f_type, f_t_type, f_id, f_tag;

    explicit Tag(py::handle input_value) {
        py::dict input = nm::require_dict(input_value, "input");
        t_type = text_form(ser::item(input, "t_type"), "t_type");
        id = text_form(ser::item(input, "id"), "id");
        // A missing "tag" and a None "tag" both leave the optional empty, while t_type and id are
        // read without such a test.
        if (ser::has_key(input, "tag")) {
            py::object t = ser::item(input, "tag");
            if (!t.is_none()) tag = text_form(t, "tag");
        }
        f_type = nm::sql_literal(type);
        f_t_type = nm::sql_literal(t_type);
        f_id = nm::sql_literal(id);
        // The word null goes in without quotes, so that SQL takes it as a null and not as a text.
        f_tag = tag ? nm::sql_literal(*tag) : "null";
    }

    py::dict as_dict() const {
        py::dict d;
        d["type"] = type;
        d["t_type"] = t_type;
        d["id"] = id;
        // Both branches are made py::object because the conditional needs one common type.
        d["tag"] = tag ? py::object(py::str(*tag)) : py::object(py::none());
        return d;
    }
};

py::dict get_tag_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict s;
    s["t_type"] = nm::series::descriptor("str");
    s["id"] = nm::series::descriptor("str");
    s["tag"] = nm::series::descriptor("str", true);
    return s;
}

// The table of a tag kind; nullptr for any other kind.
const char* table_of(const std::string& t_type) {
    // The match is exact and in upper case: "node" finds no table. The import upper-cases its word
    // before asking.
    if (t_type == kNode) return "tags_node";
    if (t_type == kLink) return "tags_link";
    return nullptr;
}

py::dict tag_record(py::handle t_type, py::handle id, py::handle tag) {
    py::dict d;
    d["t_type"] = t_type;
    d["id"] = id;
    d["tag"] = tag;
    return d;
}

// Every row of a tag table in the order the database returns them.
nm::PgResult tag_rows(const std::string& project, const char* table) {
    return nm::db::query(project, std::string("select * from ") + table);
}

py::list get_tags(py::object name) {
    std::string project = nm::require_str(name, "name");
    py::list out;
    // The fixed order of kinds puts node tags before link tags; within a kind the order is the
    // database's.
    for (const char* kind : {kNode, kLink}) {
        nm::PgResult r = tag_rows(project, table_of(kind));
        int ic = PQfnumber(r.raw(), "id"), tc = PQfnumber(r.raw(), "tag");
        for (int i = 0; i < r.rows(); ++i)
            out.append(tag_record(py::str(kind), r.value(i, ic), r.value(i, tc)));
    }
    return out;
}

// Always returns a full record. An unknown kind and an element without a row both come back with
// the given t_type and id and a None tag, which lets build_set start from the result without
// testing it.
py::dict get_tag(py::object name, py::object t_type, py::object id) {
    std::string project = nm::require_str(name, "name");
    const char* table = table_of(nm::require_str(t_type, "t_type"));
    std::string key = nm::require_str(id, "id");
    if (table) {
        py::object row =
            nm::db::try_read(project, std::string("select * from ") + table + " where id = " + nm::sql_literal(key));
        if (!row.is_none()) return tag_record(t_type, row["id"], row["tag"]);
    }
    return tag_record(t_type, id, py::none());
}

// The delete of every row of the record's id and, when a tag remains, its insert.
std::string replace_sql(const char* table, const Tag& t) {
    // For id J1 and tag main this is a delete and an insert; without a tag it is the delete alone.
    // Running the delete first keeps an element from ending up with two rows.
    std::string sql = std::string("delete from ") + table + " where id = " + t.f_id + ";";
    if (t.tag) sql += std::string("\ninsert into ") + table + " (id, tag) values (" + t.f_id + ", " + t.f_tag + ");";
    return sql;
}

// The element id and the tag are one token each of a TAGS line.
void check_ids(py::handle op) {
    for (const char* f : {"id", "tag"}) {
        // A field that is missing or None is passed over: build_set keeps the stored value for the
        // one, and the other is how a tag is removed.
        if (!ser::has_key(op, f)) continue;
        py::object v = ser::item(op, f);
        if (!v.is_none()) nm::check_id_text(text_form(v, f), f);
    }
}

// Builds the update without executing it. If J1 has tag a and the operation gives b, redo writes b
// and undo writes a. If J1 had none, the old record has no tag and undo is just the delete.
DbChangeSet build_set(py::object name, py::object cs) {
    py::object op = ser::first_operation(cs);
    check_ids(op);
    py::object t_type = ser::item(op, "t_type");
    py::dict stored = get_tag(name, t_type, ser::item(op, "id"));
    // The old state must be taken before the loop, which overwrites the same dict. Tag copies the
    // texts, so it isn't touched by that.
    Tag old(stored);
    // The new record: the stored one, with every field the operation gives.
    for (const char* f : {"t_type", "id", "tag"})
        if (ser::has_key(op, f)) stored[f] = ser::item(op, f);
    Tag now(stored);
    // An unknown kind gets this far because get_tag answers it with an empty record. The error is
    // raised here, before a null table name could reach the SQL text.
    const char* table = table_of(nm::require_str(t_type, "t_type"));
    if (!table) throw py::value_error("Only support NODE and Link");
    return ser::built(replace_sql(table, now), replace_sql(table, old), nm::with_marker(nm::API_UPDATE, now.as_dict()),
                      nm::with_marker(nm::API_UPDATE, old.as_dict()));
}

py::object set_tag(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    // Asks for the presence of the keys, not for values: a "tag" of None passes and removes the
    // tag, while a missing one returns an empty change set. The builder alone is looser and keeps
    // the stored tag when the key is missing.
    for (const char* f : {"t_type", "id", "tag"})
        if (!ser::has_key(op, f)) return py::cast(nm::ChangeSet());
    DbChangeSet built = build_set(name, cs);
    return py::cast(nm::db::execute_command(project, built));
}

// "<kind> <id> <tag>": the kind upper-cased, the tag one word. A line whose
// third word is a comment carries no tag and stores nothing.
std::string netimport_tag(py::object line) {
    // Splits at whitespace, so "node J1 main zone" stores the tag main for J1 in tags_node and
    // drops the fourth word.
    py::list tokens = py::str(nm::require_str(line, "line")).attr("split")();
    if (py::len(tokens) < 3)
        throw py::value_error("a TAGS line needs a kind, an id and a tag: " + nm::py_repr(line));
    const char* table = table_of(py::str(tokens[0]).attr("upper")().cast<std::string>());
    std::string tag = tokens[2].cast<std::string>();
    // A line of an unknown kind is skipped in silence, unlike a line with too few words, which
    // raises an error.
    if (!table || tag.starts_with(";")) return "";
    return std::string("insert into ") + table + " (id, tag) values (" +
           nm::sql_literal(tokens[1].cast<std::string>()) + ", " + nm::sql_literal(tag) + ");";
}

// Node lines, then link lines; a row without a tag is no tag and writes no line.
py::list netexport_tag(py::object name) {
    std::string project = nm::require_str(name, "name");
    py::list out;
    for (const char* kind : {kNode, kLink}) {
        nm::PgResult r = tag_rows(project, table_of(kind));
        int ic = PQfnumber(r.raw(), "id"), tc = PQfnumber(r.raw(), "tag");
        for (int i = 0; i < r.rows(); ++i) {
            // A null tag has no text to write, and a line with two words would be refused by
            // netimport_tag.
            if (r.is_null(i, tc)) continue;
            out.append(py::str(std::string(kind) + " " + std::string(r.text(i, ic)) + " " + std::string(r.text(i, tc))));
        }
    }
    return out;
}

// An update that clears the element's tag, or an empty change set when it has none.
py::object delete_tag_by(py::object name, py::object id, const char* kind) {
    std::string project = nm::require_str(name, "name");
    std::string key = nm::require_str(id, "id");
    std::string sql = std::string("select * from ") + table_of(kind) + " where id = " + nm::sql_literal(key);
    if (nm::db::try_read(project, sql).is_none()) return py::cast(nm::ChangeSet());
    py::dict record;
    record["type"] = kType;
    // "type" is set first and the fields follow, the same key order that Tag::as_dict gives.
    for (auto kv : tag_record(py::str(kind), id, py::none())) record[kv.first] = kv.second;
    return py::cast(nm::ChangeSet(nm::with_marker(nm::API_UPDATE, record)));
}

}  // namespace

PYBIND11_MODULE(catmarks, m) {
    m.doc() = "Node and link tags: record, update with undo, TAGS lines and the clearing cascades.";
    nm::ensure_database_module();
    nm::text::bind_database_names(
        m, {"ChangeSet", "DbChangeSet", "execute_command", "try_read", "read_all", "g_update_prefix"});
    m.attr("TAG_TYPE_NODE") = kNode;
    m.attr("TAG_TYPE_LINK") = kLink;

    py::class_<Tag>(m, "Tag")
        .def(py::init<py::handle>(), py::arg("input"))
        .def_readonly("type", &Tag::type)
        .def_readonly("t_type", &Tag::t_type)
        .def_readonly("id", &Tag::id)
        .def_readonly("tag", &Tag::tag)
        .def_readonly("f_type", &Tag::f_type)
        .def_readonly("f_t_type", &Tag::f_t_type)
        .def_readonly("f_id", &Tag::f_id)
        .def_readonly("f_tag", &Tag::f_tag)
        .def("as_dict", &Tag::as_dict);

    m.def("get_tag_schema", &get_tag_schema, py::arg("name"), nm::doc::schema("tag").c_str());
    m.def("get_tags", &get_tags, py::arg("name"),
          "Takes the project name; returns every stored tag, node tags then link tags, as {\"t_type\", \"id\", "
          "\"tag\"} mappings.");
    m.def("get_tag", &get_tag, py::arg("name"), py::arg("t_type"), py::arg("id"),
          "Takes the project name, t_type (TAG_TYPE_NODE or TAG_TYPE_LINK) and the element id; returns {\"t_type\", "
          "\"id\", \"tag\"}, \"tag\" None when the element has none.");
    m.def("_set_tag", &build_set, py::arg("name"), py::arg("cs"),
          nm::doc::builder("replace", "tag",
                           "\"t_type\" (TAG_TYPE_NODE or TAG_TYPE_LINK), \"id\" (the element id) and \"tag\" (its "
                           "text, None to remove it)")
              .c_str());
    nm::def_writer(m, "set_tag", &set_tag,
                   nm::doc::writer("replace", "tag",
                                   "\"t_type\" (TAG_TYPE_NODE or TAG_TYPE_LINK), \"id\" (the element id) and \"tag\" "
                                   "(its text, None to remove it)",
                                   "when one of the three keys is missing"));
    m.def("netimport_tag", &netimport_tag, py::arg("line"), nm::doc::import_line("tag").c_str());
    m.def("netexport_tag", &netexport_tag, py::arg("name"), nm::doc::export_lines("tag").c_str());
    m.def(
        "delete_tag_by_node", [](py::object n, py::object node) { return delete_tag_by(n, node, kNode); },
        py::arg("name"), py::arg("node"),
        "Takes the project name and a node id; returns the change set (not executed) that removes the node's tag, "
        "empty when it has none.");
    m.def(
        "delete_tag_by_link", [](py::object n, py::object link) { return delete_tag_by(n, link, kLink); },
        py::arg("name"), py::arg("link"),
        "Takes the project name and a link id; returns the change set (not executed) that removes the link's tag, "
        "empty when it has none.");
}
