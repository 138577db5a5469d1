// api.orificeflow: the emitter coefficient of a junction, kept in `emitters`;
// its update with undo and the EMITTERS lines.
#include <pybind11/pybind11.h>

#include "shared/attach_record.hpp"
#include "shared/db.hpp"
#include "shared/series.hpp"

namespace py = pybind11;
namespace at = nm::attach;

namespace {
const at::Kind kEmitter{
    "emitter", "emitters", {{"junction", at::Form::Id}, {"coefficient", at::Form::OptFloat}}, true};
}  // namespace

PYBIND11_MODULE(orificeflow, m) {
    m.doc() = "Emitter coefficients of junctions, with undo, and their model-file lines.";
    nm::ensure_database_module();
    nm::series::bind_public_names(m, "api.database");

    at::bind_set_only(m, kEmitter, "Emitter");
    at::bind_key_number_lines(m, kEmitter);
    at::bind_owner_cascade(m, kEmitter, nm::API_UPDATE);
}
