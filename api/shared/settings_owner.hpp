// Settings that belong to one owner element (a pump's energy price, pattern
// and efficiency curve; a pipe's bulk and wall coefficients; a tank's
// coefficient). Each setting lives in a table of its own as (owner, value)
// rows that exist only while the setting is set. An update rewrites them all:
//
//   delete from <table> where <owner> = '<id>';              (each table)
//   insert into <table> (<owner>, <column>) values ('<id>', <value>);
//                                                           (each set value)
// joined by "\n"; the undo is the same built from the stored settings.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "shared/db.hpp"

namespace py = pybind11;

namespace nm::owner {

// A Text field names a pattern or a curve: an update that sets it refuses a
// text that cannot be an id (shared/model_text.hpp), as it refuses such an owner.
enum class Form { Float, Text };

struct Field {
    const char* key;     // "price": key of mappings and attribute of the record
    const char* table;   // "energy_pump_price"
    const char* column;  // "price"
    Form form;
};

struct Kind {
    const char* type_word;  // "pump_energy"
    const char* owner;      // "pump": the key field, also the owner column
    std::vector<Field> fields;
    // f_<field> of a set number: its number text (true) or the double itself (false).
    bool number_forms_as_text = false;
};

// {owner: str, read-only; each field: "float" or "str", optional}. A new mapping each call.
py::dict schema(const Kind& kind);
// "select * from <table> where <owner> = <literal>"
std::string select_sql(const Kind& kind, const Field& field, const std::string& owner_id);
// {owner: id, each field: its stored value (first row) or None}; never empty.
py::dict get(const Kind& kind, const std::string& project, py::handle owner_id);

struct Record {
    const Kind* kind = nullptr;
    std::string owner;
    std::vector<py::object> values;  // one per field; None when unset

    py::str f_type() const;               // the type word as a string literal
    py::str f_owner() const;              // the owner id as a string literal
    std::string sql(size_t i) const;      // number text, string literal or null
    py::object f_attr(size_t i) const;    // the double or its number text, the literal text, or "null"
    py::dict as_dict() const;             // "type", owner, every field
    std::string rewrite_sql() const;      // the deletes, then the inserts
};

// From a mapping: the owner key is required (KeyError), a set value converts
// (a number that does not convert, or is not finite, raises).
Record make_record(const Kind& kind, py::handle input);

DbChangeSet build_set(const Kind& kind, py::handle name, py::handle cs);
// One update clearing every setting of the owner, or an empty change set when nothing is stored.
py::object delete_by_owner(const Kind& kind, py::handle name, py::handle owner_id);
// One update per owner whose `field` equals `value`, clearing that setting and
// carrying the owner's other stored settings.
py::object unset_by(const Kind& kind, size_t field, py::handle name, py::handle value);

// get_<w>_schema, get_<w>, _set_<w>, set_<w> and delete_<w>_by_<owner>.
void bind(py::module_& m, const Kind& kind);

// The record class `cls`: Cls(input), type, owner, fields, f_type, f_<owner>,
// f_<field> and as_dict(). Each class needs its own C++ type: give each a distinct N.
template <int N>
struct RecordOf : Record {};

template <int N>
void bind_class(py::module_& m, const char* cls, const Kind& kind) {
    const Kind* k = &kind;
    py::class_<RecordOf<N>> c(m, cls, py::module_local());
    c.def(py::init([k](py::object input) { return RecordOf<N>{make_record(*k, input)}; }), py::arg("input"));
    c.def_property_readonly("type", [k](const RecordOf<N>&) { return py::str(k->type_word); });
    c.def_property_readonly(k->owner, [](const RecordOf<N>& r) { return py::str(r.owner); });
    for (size_t i = 0; i < k->fields.size(); ++i)
        c.def_property_readonly(k->fields[i].key, [i](const RecordOf<N>& r) { return r.values.at(i); });
    c.def_property_readonly("f_type", [](const RecordOf<N>& r) { return r.f_type(); });
    c.def_property_readonly((std::string("f_") + k->owner).c_str(),
                            [](const RecordOf<N>& r) { return r.f_owner(); });
    for (size_t i = 0; i < k->fields.size(); ++i)
        c.def_property_readonly((std::string("f_") + k->fields[i].key).c_str(),
                                [i](const RecordOf<N>& r) { return r.f_attr(i); });
    c.def("as_dict", [](const RecordOf<N>& r) { return r.as_dict(); });
}

}  // namespace nm::owner
