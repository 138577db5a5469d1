// Element records (junctions, reservoirs, tanks, pipes and kinds shaped like
// them): one row of one table keyed by "id", a registry row in _node or _link,
// and for a node a map position and the computed list of its links.
//
// A kind is described once by `Kind` (its fields in schema order, how each is
// converted, its table and registry). Everything a record module offers is
// built from that description:
//   schema(kind)                     get_<kind>_schema
//   get(...) / get_all(...)          get_<kind> / get_all_<kind>s
//   bind_record_class(...)           the record class with f_<field>, as_dict, as_id_dict
//   build_add/build_set/build_delete _add_/_set_/_delete_<kind>
//   execute(...)                     the guarded add_/set_/delete_<kind>
//   unset_by(...)                    unset_<kind>_by_<reference> cascades
//   value_tokens/number_token/...    model-file line readers and writers
//
// SQL forms (statements end in ";", joined by "\n" inside one change):
//   registry insert : insert into _node (id, type) values ('J1', 'junction');
//   table insert    : insert into <table> (<columns>) values (<values>);
//   table update    : update <table> set <col> = <value>, ... where id = 'J1';
//   table delete    : delete from <table> where id = 'J1';
//   registry delete : delete from _node where id = 'J1';
// and, for a node, the coordinate statements of shared/coords.hpp.
//   add    redo: registry insert, table insert[, coord insert]
//          undo: [coord delete, ]table delete, registry delete
//   update redo: table update[, coord update]      (new record)
//          undo: [coord update, ]table update      (stored record)
//   delete redo: [coord delete, ]table delete, registry delete
//          undo: registry insert, table insert[, coord insert]
// Columns are every field but Coord and Links, in schema order; the update
// sets every column but the key.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <vector>

#include "shared/db.hpp"

namespace py = pybind11;

namespace nm::record {

enum class Form {
    Text,     // required; its text form (str()); None refused with TypeError
    OptText,  // absent or None: no value (SQL null); otherwise its text form
    Float,    // required; float() of the value; non-finite refused with ValueError
    Coord,    // a node's "x" / "y": like Float, kept on the record, no column and
              // no f_ form (positions reach SQL through the coordinate statements)
    Links,    // a node's "links": computed at each read, read-only, never on a record
    OptFloat, // absent or None: no value (SQL null); otherwise like Float; its
              // f_ form is the SQL text (the number text, or null)
    Id,       // like Text, and one token of a model-file line: an add, and an
              // update that sets it, refuse a text that cannot be an id
              // (shared/model_text.hpp) with ValueError naming the field
    OptId,    // like OptText, checked as Id when it holds a value
    NodeId,   // like Id, and the end of a link: the add and update executors
              // refuse an id that no node of the project holds (ValueError
              // naming the link, the field and the id), since the import
              // refuses a link whose end no node section defines
    Word,     // like Text, and one token of a model-file line after its first
              // (a status or type word): refused as check_word_item says
    OptWord,  // like OptText, checked as Word when it holds a value
};

struct Field {
    const char* name;  // key of mappings, column of the table, attribute of the record
    Form form;
    // get_all gives None for a null column instead of failing (get still fails).
    bool null_in_listing = false;
};

struct Kind {
    const char* type_word;  // "junction", "pipe", ...
    const char* table;      // "junctions", "pipes", ...
    const char* registry;   // "_node" or "_link"
    std::vector<Field> fields;  // schema order; the key "id" (Id) first

    bool is_node() const;  // registered in _node: has a position and links
};

// ---- schema and reads ----

// {field: {"type", "optional", "readonly"}} in schema order; the key and the
// Links field read-only, optional exactly for OptText. A new mapping each call.
py::dict schema(const Kind& kind);

// The element dictionary of `id` ("select * from <table> where id = <literal>"),
// or an empty mapping when there is no row. For a node the position comes from
// coords::get_node_coord (a node without one gets (0, 0) stored) and "links"
// from registry::get_node_links. A stored number that does not convert fails
// with the host's value or type error.
py::dict get(const Kind& kind, const std::string& project, const std::string& id);
// Every row of "select * from <table>" in database order, as get would give it
// (for many nodes the positions and links are read in one batch each).
py::list get_all(const Kind& kind, const std::string& project);

// ---- the record ----

struct Record {
    const Kind* kind = nullptr;
    std::vector<py::object> values;  // one per field; None for Links and absent optionals

    const py::object& id() const { return values.front(); }
    std::string id_text() const;
    double number(size_t i) const;  // a Float / Coord field as a double
    double named(const char* field) const;  // the number field of that name
    double x() const { return named("x"); }  // a node's position
    double y() const { return named("y"); }
    // The SQL form of field i: a string literal, the number text, or null.
    std::string sql(size_t i) const;
    // The f_<field> attribute as the host sees it: the literal text (or the
    // word null) of a text field, the double itself of a number field.
    py::object f_attr(size_t i) const;
    py::dict as_dict() const;     // "type", then every field but Links
    py::dict as_id_dict() const;  // "type" and "id"
};

// The Id and OptId fields that operation `op` holds (the key only when
// `with_key`): a text that cannot be an id raises the host's ValueError naming
// the field. The add and update builders and executors check before anything
// is read or built.
void check_ids(const Kind& kind, py::handle op, bool with_key);

// The quoted names of the fields an operation of `kind` may hold (the key
// only `with_key`; never the computed Links), for the help texts.
std::string op_fields(const Kind& kind, bool with_key);

// Build a record from a mapping (TypeError for anything but a dict): the first
// required field that is absent raises the host's KeyError, a value that does
// not convert the host's conversion error. Keys outside the fields are ignored.
Record make_record(const Kind& kind, py::handle input);

// Bind the record class `cls` of a kind in `m` (module-local): the
// constructor Cls(input), the attributes "type", every field, "f_type" and
// f_<field> of every column, as_dict() and as_id_dict().
void bind_record_class(py::module_& m, const char* cls, const Kind& kind);

// ---- SQL statements of one record ----
std::string registry_insert_sql(const Record& r);
std::string table_insert_sql(const Record& r);
std::string table_update_sql(const Record& r);
std::string table_delete_sql(const Record& r);
std::string registry_delete_sql(const Record& r);

// ---- builders and executors ----

// The builders read only cs.operations[0] (IndexError when empty). _set and
// _delete of an id without a row fail with the host's KeyError('id').
DbChangeSet build_add(const Kind& kind, py::handle name, py::handle cs);
DbChangeSet build_set(const Kind& kind, py::handle name, py::handle cs);
DbChangeSet build_delete(const Kind& kind, py::handle name, py::handle cs);

enum class Verb { Add, Set, Delete };
// The guarded executor: an empty change set when the first operation has no
// "id", when set/delete find no row, or when add finds a row or the id already
// registered (as any kind) in the kind's registry; otherwise what
// execute_command returns for the built set. Run under the writer lock
// (bind_changes binds it through def_writer), it refuses with the host's
// ValueError, before anything is written, what the project's own export
// could not carry back: an add, or an update that sets it, of a NodeId field
// naming no node; the delete of a node that links still end at (the delete
// cascade removes them with it).
py::object execute(const Kind& kind, Verb verb, py::handle name, py::handle cs);

// Bind, in this order: get_<w>_schema, get_<w>, get_all_<w>s.
void bind_reads(py::module_& m, const Kind& kind);
// Bind, in this order: the record class `cls`, _set_<w>, set_<w>, _add_<w>,
// add_<w>, _delete_<w>, delete_<w>.
void bind_changes(py::module_& m, const Kind& kind, const char* cls);

// The cascade that clears `column` of every record whose `column` equals
// `value`: "select id from <table> where <column> = <literal>", one appended
// record {"operation": update, "type", "id", column: None} per row, in row
// order. Nothing is executed.
ChangeSet unset_by(const Kind& kind, const std::string& project, const char* column, const std::string& value);
// Bind `fn`(name, <arg>) as unset_by on `column`.
void bind_unset(py::module_& m, const Kind& kind, const char* fn, const char* arg, const char* column);

// ---- model-file lines ----

// The value tokens of a data line: white-space separated, ending before the
// first token that begins with ";" (a comment, never data). TypeError for a
// line that is not text.
std::vector<std::string> value_tokens(py::handle line);
// A token as a number (ValueError when it is none, or not finite), in the number text form.
double number_token(const std::string& token);
std::string number_token_sql(const std::string& token);
// A token upper-cased as the host does it.
std::string upper(const std::string& token);

// "insert into <registry> (id, type) values ('<id>', '<type>');"
std::string registry_insert_sql(const Kind& kind, const std::string& id);
// "insert into <table> (<columns>) values (<sql values>);" for the given columns.
std::string insert_sql(const char* table, const std::vector<const char*>& columns,
                       const std::vector<std::string>& values);

// A stored value as the model file carries it: the host's text form of what
// the database returns, "" for null.
std::string stored_text(py::handle value);
// Lines of "select * from <table>": for each row, `line(row)`.
py::list export_rows(const Kind& kind, py::handle name, const std::function<std::string(py::dict)>& line);
// The stored text of each column in schema order, each followed by one blank, then ";".
std::string plain_line(const Kind& kind, py::dict row);
// Bind netexport_<word>(name): export_rows with `line`, plain_line when none is given.
void bind_export(py::module_& m, const Kind& kind, std::function<std::string(py::dict)> line = {});

// Bind every public name of api.database, and for a node kind those of
// api.elemquery and api.nodeplaces, into `m`.
void bind_neighbours(py::module_& m, const Kind& kind);

}  // namespace nm::record
