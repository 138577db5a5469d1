// api.blendmodel: the mixing model of a tank, kept in `mixing`; its add,
// update and delete with undo under the executors' checks, the cascade of a
// deleted tank, and the MIXING lines.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/attach_record.hpp"
#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/lines.hpp"
#include "shared/pyutil.hpp"
#include "shared/record.hpp"
#include "shared/series.hpp"

namespace py = pybind11;
namespace at = nm::attach;
namespace ser = nm::series;

namespace {

// Describes the mixing record as a table of field names and forms, and leaves reading, changing,
// exporting and the tank cascade to the shared attach code that is given this description. Just
// the import of a line is written out here: it takes the tokens apart and hands a record back to
// the same shared code for its SQL. The field order below is therefore a contract, as the import
// supplies its values by position.
const at::Kind kMixing{
    "mixing", "mixing", {{"tank", at::Form::Id}, {"model", at::Form::Word}, {"value", at::Form::OptFloat}}};

std::string netimport_mixing(py::object line) {
    auto tokens = nm::split_tokens(nm::require_str(line, "line"));
    // The tank id keeps its case, while the model word is upper-cased to match the words bound
    // below: "T1 2comp 0.5" gives T1, 2COMP and 0.5.
    py::object tank = py::str(nm::token_at(tokens, 0, "mixing", "tank"));
    py::object model = py::str(nm::record::upper(nm::token_at(tokens, 1, "mixing", "model")));
    py::object value = py::none();
    // The third token is optional: "T1 fifo" leaves the value None. Tokens after the third are
    // ignored.
    if (tokens.size() >= 3) value = py::float_(ser::token_float(tokens[2]));
    return at::insert_sql(at::Record{&kMixing, {tank, model, value}});
}

}  // namespace

PYBIND11_MODULE(blendmodel, m) {
    m.doc() = "Tank mixing models, with undo, the tank cascade and their model-file lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");
    ser::bind_public_names(m, "api.elemquery");

    ser::bind_words(m, {{"MIXING_MODEL_MIXED", "MIXED"},
                        {"MIXING_MODEL_2COMP", "2COMP"},
                        {"MIXING_MODEL_FIFO", "FIFO"},
                        {"MIXING_MODEL_LIFO", "LIFO"}});

    at::bind_explicit(m, kMixing, "Mixing", at::Guard::All);
    m.def("netimport_mixing", &netimport_mixing, py::arg("line"), nm::doc::import_line("mixing").c_str());
    m.def("netexport_mixing", [](py::object name) { return at::export_lines(kMixing, name); }, py::arg("name"),
          nm::doc::export_lines("mixing").c_str());
    at::bind_owner_cascade(m, kMixing, nm::API_DELETE);
}
