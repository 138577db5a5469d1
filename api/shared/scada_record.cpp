/*
 * Implements reading, adding, updating and deleting for record kinds that differ only in their
 * Kind: a table description and a maker that turns a mapping into a record. Each change is built
 * as a pair, the SQL and change set that apply it together with those that reverse it. The build
 * functions stop at that pair, while execute first compares the operation with the stored row and
 * then hands the pair to the database layer. The bind functions expose both forms to Python under
 * names derived from the kind's type word.
 */
#include "shared/scada_record.hpp"

#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"

namespace nm::scada {

namespace ser = nm::series;
namespace rec = nm::record;

namespace {

std::string table(const Kind& kind) { return kind.rows->table; }

// The operation must carry a string "id", even for an add. Execute reads an empty mapping from
// here as no such row.
py::dict stored_of(const Kind& kind, const std::string& project, py::handle op) {
    return rec::get(*kind.rows, project, require_str(ser::item(op, "id"), "id"));
}

// The first and third arguments describe the change, the second and fourth its reversal. Undoing
// an insert needs only the id, while repeating it needs the whole record.
DbChangeSet add_of(const rec::Record& r) {
    return ser::built(rec::table_insert_sql(r), rec::table_delete_sql(r), with_marker(API_ADD, r.as_dict()),
                      with_marker(API_DELETE, r.as_id_dict()));
}

// The mirror of add_of. Its reversal inserts the full record again, so r must be made from the
// stored row; an operation holding just an id could not restore the other fields.
DbChangeSet delete_of(const rec::Record& r) {
    return ser::built(rec::table_delete_sql(r), rec::table_insert_sql(r), with_marker(API_DELETE, r.as_id_dict()),
                      with_marker(API_ADD, r.as_dict()));
}

// old = the stored record; new = a second copy of the stored mapping with
// every writable schema field that the operation holds taken from it,
// unconverted (None included), then made into a record.
DbChangeSet set_of(const Kind& kind, py::handle op, py::dict stored) {
    rec::Record old_rec = kind.make(stored);
    // Writing into a copy keeps the caller's stored mapping unchanged. PyDict_Copy returns a new
    // reference, hence reinterpret_steal below, and null with a Python error already set on
    // failure.
    PyObject* copy = PyDict_Copy(stored.ptr());
    if (!copy) throw py::error_already_set();
    py::dict base = py::reinterpret_steal<py::dict>(copy);
    for (auto kv : rec::schema(*kind.rows)) {
        py::str key = py::reinterpret_borrow<py::str>(kv.first);
        bool readonly = py::reinterpret_borrow<py::dict>(kv.second)["readonly"].cast<bool>();
        // Fields the operation leaves out keep their stored values, and read-only ones are ignored
        // even when given. With writable x and y stored as 1 and 2, an operation giving x = 5
        // updates to 5 and 2, and the reversal writes 1 and 2 back.
        if (!readonly && ser::has_key(op, key.cast<std::string>().c_str())) base[key] = op[key];
    }
    rec::Record new_rec = kind.make(base);
    return ser::built(rec::table_update_sql(new_rec), rec::table_update_sql(old_rec),
                      with_marker(API_UPDATE, new_rec.as_dict()), with_marker(API_UPDATE, old_rec.as_dict()));
}

}  // namespace

py::list get_all(const Kind& kind, const std::string& project) {
    return db::read_all(project, "select * from " + table(kind) + " order by id");
}

py::list get_all_ids(const Kind& kind, const std::string& project) {
    py::list out;
    for (auto row : db::read_all(project, "select id from " + table(kind) + " order by id"))
        out.append(py::str(ser::item(row, "id")));
    return out;
}

// The name is only checked to be a string: an add is built from the operation alone, without
// reading the project. The other two builders need the stored row and do read it.
DbChangeSet build_add(const Kind& kind, py::handle name, py::handle cs) {
    require_str(name, "name");
    return add_of(kind.make(ser::first_operation(cs)));
}

DbChangeSet build_set(const Kind& kind, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::object op = ser::first_operation(cs);
    return set_of(kind, op, stored_of(kind, project, op));
}

DbChangeSet build_delete(const Kind& kind, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    return delete_of(kind.make(stored_of(kind, project, ser::first_operation(cs))));
}

namespace {

enum class Verb { Add, Set, Delete };

py::object execute(const Kind& kind, Verb verb, Check check, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::object op = ser::first_operation(cs);
    py::dict stored = stored_of(kind, project, op);
    bool present = py::len(stored) != 0;
    // An add needs the id to be free, a set or delete needs it to exist. For an add the right side
    // is false, so a present row returns the empty change set; for the others it is true, so an
    // absent row does. Nothing is executed in either case.
    if (present != (verb != Verb::Add)) return py::cast(ChangeSet());
    // The check is optional and runs only once the presence test has passed. Deletes skip it.
    if (verb != Verb::Delete && check && !check(name, cs)) return py::cast(ChangeSet());
    DbChangeSet built;
    switch (verb) {
        case Verb::Add:
            built = add_of(kind.make(op));
            break;
        case Verb::Set:
            built = set_of(kind, op, stored);
            break;
        case Verb::Delete:
            built = delete_of(kind.make(stored));
            break;
    }
    return py::cast(db::execute_command(project, built));
}

}  // namespace

void bind_reads(py::module_& m, const Kind& kind) {
    // The Python functions hold this pointer for as long as they exist, so the Kind must outlive
    // the module, as an object with static storage does.
    const Kind* k = &kind;
    // Has to come first, because the next step deletes a listing it defines. Were that name still
    // bound, m.def would only chain another overload behind it and the earlier one would answer.
    rec::bind_reads(m, *kind.rows);
    std::string w = kind.rows->type_word;
    // The engine's listing converts each row; these kinds list the stored rows.
    py::delattr(m, ("get_all_" + w + "s").c_str());
    m.def(("get_all_" + w + "s").c_str(), [k](py::object name) { return get_all(*k, require_str(name, "name")); },
          py::arg("name"), doc::listing(w).c_str());
    m.def(("get_all_" + w + "_ids").c_str(),
          [k](py::object name) { return get_all_ids(*k, require_str(name, "name")); }, py::arg("name"),
          doc::id_listing(w).c_str());
}

void bind_changes(py::module_& m, const Kind& kind, const char* cls, Check check) {
    const Kind* k = &kind;
    // Registers the class that m.attr(cls) looks up just below, so the two cannot be swapped.
    rec::bind_record_class(m, cls, *kind.rows);
    // The record is built through the kind's maker: this constructor goes in
    // front of the engine's.
    auto c = py::reinterpret_borrow<py::class_<rec::Record>>(m.attr(cls));
    // pybind11 tries overloads in order, and prepend puts this constructor ahead of those already
    // registered.
    c.def(py::init([k](py::object input) { return k->make(input); }), py::arg("input"), py::prepend());
    std::string w = kind.rows->type_word;
    using Build = DbChangeSet (*)(const Kind&, py::handle, py::handle);
    std::string kw = doc::words(w), no_row = "when there is no such " + kw;
    // Called only inside this function, so capturing locals by reference is fine here. The lambdas
    // it registers live on in the module and therefore capture k, build, verb and check by value.
    auto bind_verb = [&](const std::string& word, Verb verb, Build build, const char* verb_text, const std::string& op,
                         const std::string& refused) {
        // The name with a leading underscore only returns the built change; the plain name
        // registered next executes it.
        m.def(("_" + word + "_" + w).c_str(),
              [k, build](py::object name, py::object cs) { return build(*k, name, cs); }, py::arg("name"),
              py::arg("cs"), doc::builder(verb_text, w, op).c_str());
        def_writer(
            m, word + "_" + w,
            [k, verb, check](py::object name, py::object cs) { return execute(*k, verb, check, name, cs); },
            doc::writer(verb_text, w, op,
                        refused + (check && verb != Verb::Delete ? " or the model check fails" : "")));
    };
    bind_verb("set", Verb::Set, build_set, "update",
              "the " + kw + "'s \"id\" and the fields to change among " + rec::op_fields(*kind.rows, false), no_row);
    bind_verb("add", Verb::Add, build_add, "add", "the new " + kw + ": " + rec::op_fields(*kind.rows, true),
              "when that id exists already");
    bind_verb("delete", Verb::Delete, build_delete, "delete", "the \"id\" of the " + kw, no_row);
}

}  // namespace nm::scada
