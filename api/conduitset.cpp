// Pipes: the plain links of the network (table pipes, registry _link).
#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/record.hpp"
#include "shared/sqltext.hpp"

namespace rec = nm::record;

namespace {

// Describes the pipe record as a table of fields and lets the shared record code derive the reads,
// the changes and the export from it. Only the import of a text line has a function of its own
// here, which passes the line to the shared pipe parser.
constexpr const char* PIPE_STATUS_OPEN = "OPEN";

// One row per field, each with the form its value takes. The same description goes to every bind
// call below, so a field changed here changes reads, writes and export together.
const rec::Kind kPipe{"pipe", "pipes", "_link",
                      {{"id", rec::Form::Id},
                       {"node1", rec::Form::NodeId},
                       {"node2", rec::Form::NodeId},
                       {"length", rec::Form::Float},
                       {"diameter", rec::Form::Float},
                       {"roughness", rec::Form::Float},
                       {"minor_loss", rec::Form::Float},
                       {"status", rec::Form::Word}}};

// id node1 node2 length diameter roughness minor_loss [status]
std::string netimport_pipe(py::object line) { return nm::import::line_sql(line, &nm::import::pipe_rows); }

}  // namespace

PYBIND11_MODULE(conduitset, m) {
    m.doc() = "Pipe records: status words, schema, reads, changes with undo and PIPES lines.";
    rec::bind_neighbours(m, kPipe);
    m.attr("PIPE_STATUS_OPEN") = PIPE_STATUS_OPEN;
    m.attr("PIPE_STATUS_CLOSED") = "CLOSED";
    m.attr("PIPE_STATUS_CV") = "CV";
    rec::bind_reads(m, kPipe);
    rec::bind_changes(m, kPipe, "Pipe");
    m.def("netimport_pipe", &netimport_pipe, py::arg("line"), nm::doc::import_line("pipe").c_str());
    rec::bind_export(m, kPipe);
}
