// api.condactions: the simple controls, the lines of the CONTROLS section,
// kept verbatim one row per line; replaced whole by an update with undo.
#include <pybind11/pybind11.h>

#include "shared/db.hpp"
#include "shared/text_sections.hpp"

PYBIND11_MODULE(condactions, m) {
    m.doc() = "Simple controls: the CONTROLS lines, replaced whole with undo.";
    nm::ensure_database_module();
    nm::text::bind_database_names(m, {"read_all", "execute_command", "DbChangeSet", "g_update_prefix"});
    nm::text::bind_line_section(m, {"controls", "control"});
}
