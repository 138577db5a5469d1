// Records that hang on one element (link status, emitter, initial quality,
// quality source, tank mixing): one table, a key column naming the owner, and
// a few text or number fields. A kind is described once by `Kind`; the record
// class, the schema, the reader, the change builders and the cascade
// operations are built from that description.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "shared/db.hpp"

namespace py = pybind11;

namespace nm::attach {

enum class Form {
    Text,      // required; its text form (str()), None refused with TypeError
    OptText,   // absent or None: no value; otherwise its text form
    Float,     // required; float(), non-finite refused with ValueError
    OptFloat,  // absent or None: no value; otherwise as Float
    Id,        // as Text, and a model-file token: an add, and an update that
               // sets it, refuse a text that cannot be an id (ValueError)
    OptId,     // as OptText, checked as Id when it holds a value
    Word,      // as Text, and a word of a model-file line after its first
               // token (a type or model word): refused as check_word_item says
    OptWord,   // as OptText, checked as Word when it holds a value
};

struct Field {
    const char* name;  // key of mappings, column of the table, attribute of the record
    Form form;
    // The keywords a Word field may hold, when its section reader takes back
    // only these (in any case): another word is refused by add and update
    // (check_word_among). Empty: any word.
    std::vector<std::string> words = {};
    // A Word field that its line reader takes for the next value when it
    // reads as a number: such a word is refused by add and update.
    bool no_number = false;
};

struct Kind {
    const char* type_word;   // "status", "emitter", ...
    const char* table;       // "status", "emitters", ...
    std::vector<Field> fields;  // the key field first
    // The f_<number> attribute holds the double itself (its SQL form is its
    // number text) rather than that text.
    bool f_number_is_float = false;

    const Field& key() const { return fields.front(); }
};

// One record of a kind: the converted value of each field (str, float or None).
struct Record {
    const Kind* kind = nullptr;
    std::vector<py::object> values;

    const py::object& key() const { return values.front(); }
    // SQL form of field i: a string literal, the number text, or "null".
    std::string sql(size_t i) const;
    // The f_<field> attribute as the host sees it.
    py::object f_attr(size_t i) const;
    // Whether any field after the key holds a value.
    bool has_value() const;
    py::dict as_dict() const;     // "type", then every field
    py::dict as_id_dict() const;  // "type" and the key
};

// Build a record from a mapping: a required field that is absent raises the
// host's KeyError, a value that does not convert the host's conversion error.
Record make_record(const Kind& kind, py::handle input);

// The schema dictionary: the key read-only, every other field writable;
// optional exactly for the OptText and OptFloat fields.
py::dict schema(const Kind& kind);

// "select * from <table> where <key> = <literal>"
std::string select_sql(const Kind& kind, const std::string& key_text);

// The stored row of `key` as the element dictionary, or None when there is none.
py::object read_row(const Kind& kind, const std::string& project, const std::string& key_text);
// The element dictionary of a set-only attachment: the stored row, or the key
// (as given) with every other field None.
py::dict read_or_empty(const Kind& kind, const std::string& project, py::handle key);

// old = the stored record, new = the stored record with every writable field
// that the operation holds taken from it (None included).
struct Merged {
    Record old_rec;
    Record new_rec;
};
Merged merged_update(const Kind& kind, py::handle op, py::dict stored_once, py::dict stored_twice);

// Statement texts filled from one record.
std::string insert_sql(const Record& r);  // insert into <table> (<cols>) values (<values>);
std::string delete_sql(const Record& r);  // delete from <table> where <key> = <key literal>;
std::string update_sql(const Record& r);  // update <table> set <col> = <v>, ... where <key> = <key literal>;

// The delete of the owner's rows, then, when the record holds a value, a line
// break and its insert: how a set-only attachment is written anew.
std::string rewrite_sql(const Record& r);

// A cascade operation {"operation": marker, "type": word, key: key, extra...}.
py::dict cascade_op(const Kind& kind, const char* marker, py::handle key, bool clear_values);

// Bind the record class `cls` of a kind (module-local), with as_id_dict when asked.
void bind_record_class(py::module_& m, const char* cls, const Kind& kind, bool with_id_dict);

// The element dictionary of an explicit attachment (source, mixing): the
// stored row, or an empty mapping.
py::dict read_or_none(const Kind& kind, const std::string& project, py::handle key);

// Builders on the first operation of `cs`. The set-only form rewrites the
// owner's rows (delete, then the insert when a value is left); the explicit
// forms insert, update or delete one record, their undo the inverse.
DbChangeSet build_rewrite(const Kind& kind, py::handle name, py::handle cs);
DbChangeSet build_add(const Kind& kind, py::handle name, py::handle cs);
DbChangeSet build_update(const Kind& kind, py::handle name, py::handle cs);
DbChangeSet build_delete(const Kind& kind, py::handle name, py::handle cs);

// The cascade of an owner being deleted: an empty change set when the owner
// has no row, else one operation under `marker` (an update clearing every
// value, or a delete naming the key alone).
ChangeSet cascade_of_owner(const Kind& kind, py::handle name, py::handle key, const char* marker);

// Bind get_<word>_schema, get_<word>, the class `cls`, _set_<word> and
// set_<word> of a set-only attachment: no add, no delete, reading never fails,
// every update is executed as built.
void bind_set_only(py::module_& m, const Kind& kind, const char* cls);
// Bind delete_<word>_by_<key>(name, <key>).
void bind_owner_cascade(py::module_& m, const Kind& kind, const char* marker);

// Checks the executors of an explicit attachment make before they build.
enum class Guard {
    AddOnly,  // an add for a key that already has a row is refused; nothing else is checked
    All,      // no key, a row already there for an add, none for an update or delete: refused
};
// Bind get_<word>_schema, get_<word>, the class `cls` (with as_id_dict), and
// _set_, set_, _add_, add_, _delete_, delete_<word> of an explicit attachment.
// A refused request returns an empty change set and writes nothing.
void bind_explicit(py::module_& m, const Kind& kind, const char* cls, Guard guard);

// netexport_<word>(name): one line per stored row, in the order the database
// returns them: every column of the kind in its stored text form (empty for
// null), joined by one blank.
py::list export_lines(const Kind& kind, py::handle name);

// The model-file lines of a kind of one key and one number (emitters, initial
// quality): netimport_<word>(line) reads the key and the number (the first two
// tokens) into one insert, netexport_<word>(name) writes "<key> <number>" per row.
void bind_key_number_lines(py::module_& m, const Kind& kind);

}  // namespace nm::attach
