// api.initconc: the initial water quality of a node, kept in `quality`; its
// update with undo and the QUALITY lines.
#include <pybind11/pybind11.h>

#include "shared/attach_record.hpp"
#include "shared/db.hpp"
#include "shared/series.hpp"

namespace py = pybind11;
namespace at = nm::attach;

namespace {
const at::Kind kQuality{"quality", "quality", {{"node", at::Form::Id}, {"quality", at::Form::OptFloat}}, true};
}  // namespace

PYBIND11_MODULE(initconc, m) {
    m.doc() = "Initial water quality of nodes, with undo, and their model-file lines.";
    nm::ensure_database_module();
    nm::series::bind_public_names(m, "api.database");

    at::bind_set_only(m, kQuality, "Quality");
    at::bind_key_number_lines(m, kQuality);
    at::bind_owner_cascade(m, kQuality, nm::API_UPDATE);
}
