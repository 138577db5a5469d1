#include "shared/batch_run.hpp"

#include <array>
#include <deque>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "shared/cascade_expand.hpp"
#include "shared/db.hpp"
#include "shared/geom_text.hpp"
#include "shared/literal_text.hpp"
#include "shared/pg.hpp"
#include "shared/pyutil.hpp"
#include "shared/sections.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"
#include "shared/zone_record.hpp"

namespace nm::batch {

namespace {

namespace sec = nm::sections;

// Registry order; the owner modules are looked up when a command needs them.
constexpr std::array<Route, 39> kRoutes = {{
    {sec::TYPE_TITLE, "netcaption", nullptr, "set_title", nullptr},
    {sec::TYPE_JUNCTION, "plainnodes", "add_junction", "set_junction", "delete_junction"},
    {sec::TYPE_RESERVOIR, "fixedheads", "add_reservoir", "set_reservoir", "delete_reservoir"},
    {sec::TYPE_TANK, "storenodes", "add_tank", "set_tank", "delete_tank"},
    {sec::TYPE_PIPE, "conduitset", "add_pipe", "set_pipe", "delete_pipe"},
    {sec::TYPE_PUMP, "liftlinks", "add_pump", "set_pump", "delete_pump"},
    {sec::TYPE_VALVE, "gatelinks", "add_valve", "set_valve", "delete_valve"},
    {sec::TYPE_TAG, "catmarks", nullptr, "set_tag", nullptr},
    {sec::TYPE_DEMAND, "consumeset", nullptr, "set_demand", nullptr},
    {sec::TYPE_STATUS, "linkmode", nullptr, "set_status", nullptr},
    {sec::TYPE_PATTERN, "multseries", "add_pattern", "set_pattern", "delete_pattern"},
    {sec::TYPE_CURVE, "xygraphs", "add_curve", "set_curve", "delete_curve"},
    {sec::TYPE_CONTROL, "condactions", nullptr, "set_control", nullptr},
    {sec::TYPE_RULE, "ifthenset", nullptr, "set_rule", nullptr},
    {sec::TYPE_ENERGY, "powercost", nullptr, "set_energy", nullptr},
    {sec::TYPE_PUMP_ENERGY, "powercost", nullptr, "set_pump_energy", nullptr},
    {sec::TYPE_EMITTER, "orificeflow", nullptr, "set_emitter", nullptr},
    {sec::TYPE_QUALITY, "initconc", nullptr, "set_quality", nullptr},
    {sec::TYPE_SOURCE, "injectset", "add_source", "set_source", "delete_source"},
    {sec::TYPE_REACTION, "kineticset", nullptr, "set_reaction", nullptr},
    {sec::TYPE_PIPE_REACTION, "kineticset", nullptr, "set_pipe_reaction", nullptr},
    {sec::TYPE_TANK_REACTION, "kineticset", nullptr, "set_tank_reaction", nullptr},
    {sec::TYPE_MIXING, "blendmodel", "add_mixing", "set_mixing", "delete_mixing"},
    {sec::TYPE_TIME, "clockset", nullptr, "set_time", nullptr},
    {sec::TYPE_REPORT, nullptr, nullptr, nullptr, nullptr},
    {sec::TYPE_OPTION, "paramcodes", nullptr, "set_option", nullptr},
    {sec::TYPE_OPTION_V3, "paramcodes", nullptr, "set_option_v3", nullptr},
    {sec::TYPE_COORDINATE, nullptr, nullptr, nullptr, nullptr},
    {sec::TYPE_VERTEX, "bendpoints", "add_vertex", "set_vertex", "delete_vertex"},
    {sec::TYPE_LABEL, "mapnotes", "add_label", "set_label", "delete_label"},
    {sec::TYPE_BACKDROP, "mapunderlay", nullptr, "set_backdrop", nullptr},
    {sec::TYPE_END, nullptr, nullptr, nullptr, nullptr},
    {sec::TYPE_SCADA_DEVICE, "telemunits", "add_scada_device", "set_scada_device", "delete_scada_device"},
    {sec::TYPE_SCADA_DEVICE_DATA, "telemreadings", "add_scada_device_data", "set_scada_device_data",
     "delete_scada_device_data"},
    {sec::TYPE_SCADA_ELEMENT, "telemlinks", "add_scada_element", "set_scada_element", "delete_scada_element"},
    {sec::TYPE_REGION, "zoneset", "add_region", "set_region", "delete_region"},
    {sec::TYPE_DISTRICT_METERING_AREA, "meterzones", "add_district_metering_area", "set_district_metering_area",
     "delete_district_metering_area"},
    {sec::TYPE_SERVICE_AREA, "supplyzones", "add_service_area", "set_service_area", "delete_service_area"},
    {sec::TYPE_VIRTUAL_DISTRICT, "logiczones", "add_virtual_district", "set_virtual_district",
     "delete_virtual_district"},
}};

constexpr const char* kModeBatch = "update operation_table set option = 'batch_operation' where option = 'operation'";
constexpr const char* kModeBack = "update operation_table set option = 'operation' where option = 'batch_operation'";
constexpr const char* kClearBatch = "delete from batch_operation where id > 0";

using Verb = const char* Route::*;

bool is_word(py::handle type, const char* word) {
    return py::isinstance<py::str>(type) && type.equal(py::str(word));
}

py::object run_executor(const char* owner, const char* fn, const std::string& name, py::handle cs) {
    py::module_ mod = import_cached((std::string("api.") + owner).c_str());
    return mod.attr(fn)(name, py::reinterpret_borrow<py::object>(cs));
}

py::object dispatch(const std::string& name, py::handle cs, Verb verb, bool with_store) {
    py::object type = series::first_operation(cs)[py::str("type")];
    if (with_store && is_word(type, kStoreRoute.type))
        return run_executor(kStoreRoute.owner, kStoreRoute.*verb, name, cs);
    for (const Route& r : kRoutes) {
        if (!is_word(type, r.type)) continue;
        if (r.*verb == nullptr) break;
        return run_executor(r.owner, r.*verb, name, cs);
    }
    return py::cast(ChangeSet());
}

void append_all(ChangeSet& into, py::handle change_set) {
    for (auto rec : change_set.attr("operations")) into.append(py::reinterpret_borrow<py::object>(rec));
}

// Every operation of the request checked for what its expansion reads, before
// anything is written or dispatched.
void check_all(py::handle cs) {
    for (auto op : cs.attr("operations")) cascade::check_expandable(op);
}

void report_failure(py::handle current) { py::print("ERROR: Fail to execute " + py_repr(current)); }

// Whether the server has dropped the project's connection: a failure met then
// is the loss, not the fault of the operation that met it.
bool connection_lost(const std::string& name) {
    py::object conn = find_connection(py::str(name));
    return !conn.is_none() && conn.cast<PgConn&>().broken();
}

// The widened mappings of one operation in order by their marker, each under a
// savepoint of the open transaction; one with another marker is skipped. A
// failing one is rolled back alone, prints its line and ends the run (false).
// A failure met because the connection is lost is the loss itself: it reaches
// the caller as it is, and no operation is blamed.
bool run_expanded(const std::string& name, py::handle expanded, ChangeSet& result) {
    // The savepoint of a mapping that went through is released together with
    // the next one's savepoint: one statement to the server between two.
    bool held = false;
    for (auto item : expanded.attr("operations")) {
        py::object current = py::reinterpret_borrow<py::object>(item);
        db::write(name, held ? "release savepoint batch_command; savepoint batch_command" : "savepoint batch_command");
        held = true;
        bool failed = false;
        try {
            py::object marker = current[py::str("operation")];
            py::object single = py::cast(ChangeSet(current));
            py::object out = py::none();
            if (marker.equal(py::str(API_ADD)))
                out = dispatch_add(name, single);
            else if (marker.equal(py::str(API_UPDATE)))
                out = dispatch_update(name, single);
            else if (marker.equal(py::str(API_DELETE)))
                out = dispatch_delete(name, single);
            if (!out.is_none()) append_all(result, out);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;  // interrupts and exits are not failures of an operation
            if (connection_lost(name)) throw;
            failed = true;
        } catch (std::exception&) {
            if (connection_lost(name)) throw;
            failed = true;
        }
        if (failed) {
            report_failure(current);
            db::write(name, "rollback to savepoint batch_command");
            return false;
        }
    }
    if (held) db::write(name, "release savepoint batch_command");
    return true;
}

// Requests that can be checked and applied together: adds, or deletes, of one
// anchored zone kind.
struct Joint {
    const zone::AnchoredKind* kind = nullptr;
    bool add = true;
    bool operator==(const Joint&) const = default;
};

// The joint kind of an add or delete request of an anchored zone kind whose
// executor is the zone module's own; none (no kind) for any other request.
Joint bulk_kind(py::handle op) {
    if (!PyDict_CheckExact(op.ptr())) return {};
    PyObject* marker = PyDict_GetItemString(op.ptr(), "operation");
    PyObject* type = PyDict_GetItemString(op.ptr(), "type");
    if (!marker || !type) return {};
    bool add = py::handle(marker).equal(py::str(API_ADD));
    if (!add && !py::handle(marker).equal(py::str(API_DELETE))) return {};
    const zone::AnchoredKind* kind = zone::anchored_kind(type);
    if (!kind) return {};
    for (const Route& r : kRoutes) {
        if (!is_word(type, r.type)) continue;
        py::module_ mod = import_cached((std::string("api.") + r.owner).c_str());
        // A module whose executor was replaced has its requests run through it.
        const char* own = add ? zone::kOwnAdd : zone::kOwnDelete;
        if (!py::hasattr(mod, own) || !mod.attr(add ? r.add : r.remove).is(mod.attr(own))) return {};
        return {kind, add};
    }
    return {};
}

constexpr size_t kBulkChunk = 256;  // requests whose texts go to the server together

// The history rows of this batch's joint runs, in the order written: held
// here and recorded into batch_operation only before anything else records
// there (a command run one by one), so that the table's rows and these, after
// them, stay in the order of the changes. The fold takes the items of their
// record lists' texts as they stand, without reading them again.
struct Written {
    std::deque<db::RowTexts> rows;
    size_t recorded = 0;  // the first rows, those in the table
    std::unordered_set<std::string_view> lists;

    void record(const std::string& name) {
        db::record_batch_rows(name, rows, recorded);
        recorded = rows.size();
    }
};

// A chunk's texts being applied by the server on a thread of its own, while
// the host makes the next chunk's.
class InFlight {
public:
    void start(PGconn* conn, db::BatchRows rows) {
        rows_ = std::move(rows);
        thread_ = std::thread([this, conn]() {
            try {
                failure_ = db::send_batch_rows(conn, rows_, held_);
            } catch (...) {  // out of memory: nothing may leave the thread
                failure_ = "the rows could not be sent";
            }
        });
    }
    // Waits for the chunk under way, if any: false when it failed.
    bool finish() {
        if (!thread_.joinable()) return true;
        {
            py::gil_scoped_release release;
            thread_.join();
        }
        return failure_.empty();
    }
    bool held() const { return held_; }
    ~InFlight() {
        if (thread_.joinable()) thread_.join();
    }

private:
    db::BatchRows rows_;
    std::thread thread_;
    std::string failure_;
    bool held_ = false;
};

// Requests of one joint kind checked together (zone::check_anchored_adds,
// zone::check_zone_deletes), then applied kBulkChunk at a time, each chunk in
// one text and one COPY of its rows under a savepoint (db::batch_rows), the
// server applying one chunk while the next is made: what they record and return is what running them
// one by one records and returns. Requests that cannot be checked so, and
// those from a chunk that the server refuses on, run one by one. False when
// one of them failed (the run ends).
bool run_together(const std::string& name, Joint joint, const std::vector<py::object>& ops, ChangeSet& result,
                  Written* own) {
    const zone::ZoneKind& kind = joint.kind->kind;
    size_t done = 0;  // the requests applied together
    // For each request whether its executor takes it, and for a delete the zone it removes.
    std::optional<std::vector<bool>> accepted;
    std::vector<py::dict> stored;
    if (joint.add) {
        accepted = zone::check_anchored_adds(*joint.kind, name, ops);
    } else if (auto zones = zone::check_zone_deletes(kind, name, ops)) {
        stored = std::move(*zones);
        accepted.emplace();
        for (const py::dict& zone : stored) accepted->push_back(py::len(zone) != 0);
    }
    if (accepted) {
        PGconn* conn = project_conn(name);
        py::str project(name);
        geom::PointTexts points;    // the outlines of a generator's zones repeat
        literal::ReprWriter writer;  // and so do their points in the records
        InFlight flight;
        // The chunk in flight: its requests end at `flying_end`, its changes and row texts.
        size_t flying_end = 0;
        std::vector<DbChangeSet> flying;
        std::deque<db::RowTexts> flying_texts;
        auto land = [&]() {
            if (!flight.finish()) return false;
            for (const DbChangeSet& change : flying)
                for (auto rec : change.redo_cs) result.append(py::reinterpret_borrow<py::object>(rec));
            if (own)
                for (db::RowTexts& row : flying_texts) {  // the rows held, not sent
                    own->rows.push_back(std::move(row));
                    own->lists.insert(own->rows.back()[2]);
                    own->lists.insert(own->rows.back()[3]);
                }
            flying.clear();
            flying_texts.clear();
            done = flying_end;
            return true;
        };
        bool refused = false;
        for (size_t from = 0; from < ops.size();) {
            std::vector<DbChangeSet> changes;
            std::deque<db::RowTexts> texts;
            db::BatchRows rows;
            size_t to = from;
            bool made = true;
            // A request whose change cannot be made (built, or its records
            // written) is left, with those after it, to be run one by one.
            try {
                for (; to < ops.size() && changes.size() < kBulkChunk; ++to)
                    if ((*accepted)[to]) {
                        py::object cs = py::cast(ChangeSet(ops[to]));
                        changes.push_back(joint.add ? zone::build_add(kind, project, cs, &points)
                                                    : zone::build_delete(kind, project, cs, &stored[to]));
                    }
                std::vector<const DbChangeSet*> sent;
                for (const DbChangeSet& change : changes) sent.push_back(&change);
                rows = db::batch_rows(sent, writer, own ? &texts : nullptr);
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                made = false;
            } catch (std::exception&) {
                made = false;
            }
            if (!land()) {
                refused = true;
                break;
            }
            if (!made) break;
            flying = std::move(changes);
            flying_texts = std::move(texts);
            flying_end = to;
            if (!flying.empty()) flight.start(conn, std::move(rows));
            from = to;
        }
        if (!refused && !land()) refused = true;
        // The chunk the server refused on is undone; over a lost connection
        // the first request run one by one meets the loss itself.
        if (refused && flight.held() && !connection_lost(name))
            db::write(name, "rollback to savepoint batch_command; release savepoint batch_command");
    }
    if (own && done < ops.size()) own->record(name);
    for (size_t i = done; i < ops.size(); ++i)
        if (!run_expanded(name, py::cast(ChangeSet(ops[i])), result)) return false;
    return true;
}

// Each operation widened just before it runs, so its cascade reads the project
// as the earlier operations left it, then its widened mappings run. In a batch
// the batch's transaction holds them all; with `own_entries` each operation,
// the reads of its expansion and the changes it widens into are one writer
// call of their own, committed before the next operation is widened.
//
// In a batch, consecutive adds, or deletes, of one anchored zone kind that
// their expansion leaves as they are (it reads nothing for them) are checked
// together and applied kBulkChunk at a time (run_together).
ChangeSet run_operations(const std::string& name, py::handle cs, bool own_entries, Written* own = nullptr) {
    check_all(cs);
    py::object rewrite = import_cached("api.cmdcascade").attr("rewrite_cmdfacade");
    ChangeSet result;
    py::object ops = cs.attr("operations");
    std::vector<py::object> together;
    Joint together_kind;
    auto flush = [&]() {
        bool go_on = together.empty() || run_together(name, together_kind, together, result, own);
        together.clear();
        return go_on;
    };
    for (auto item : ops) {
        py::object op = py::reinterpret_borrow<py::object>(item);
        std::optional<WriterScope> scope;
        if (own_entries) scope.emplace(py::str(name));
        Joint joint = own_entries ? Joint{} : bulk_kind(op);
        // An operation of another kind is widened after those gathered before it have run.
        if (!joint.kind && !flush()) break;
        py::object given = py::cast(ChangeSet(op));
        py::object expanded = rewrite(name, given);
        if (joint.kind && expanded.is(given)) {
            if (joint != together_kind && !flush()) break;
            together_kind = joint;
            together.push_back(op);
            continue;
        }
        if (!flush()) break;
        if (own) own->record(name);
        bool go_on = run_expanded(name, expanded, result);
        if (scope) scope->commit();
        if (!go_on) break;
    }
    flush();
    return result;
}

// The batch's transaction on the project's connection, under the writer lock:
// begun when the connection is idle, a savepoint of the transaction that is
// open otherwise. Rolled back unless committed.
class BatchTransaction {
public:
    explicit BatchTransaction(const std::string& name)
        : name_(name), nested_(PQtransactionStatus(project_conn(name)) != PQTRANS_IDLE) {
        db::write(name_, nested_ ? "savepoint batch_run" : "begin");
        open_ = true;
        db::write(name_, WRITER_LOCK_SQL);
        // The batch's rows and its one folded entry are large texts: where the
        // server has the faster compression, the batch's transaction uses it
        // (the texts read back the same either way).
        if (!nested_)
            db::write(name_,
                      "select set_config('default_toast_compression', 'lz4', true) where exists (select 1 from "
                      "pg_settings where name = 'default_toast_compression' and 'lz4' = any(enumvals))");
    }
    BatchTransaction(const BatchTransaction&) = delete;
    BatchTransaction& operator=(const BatchTransaction&) = delete;
    ~BatchTransaction() {
        if (!open_) return;
        // Whatever the batch applied goes. A dropped connection has lost it
        // already: the batch's own transaction with nothing left behind, an
        // enclosing one is its owner's to roll back.
        try {
            if (!nested_) {
                own().end_own_transaction(false);
            } else if (!connection_lost(name_)) {
                db::write(name_, "rollback to savepoint batch_run; release savepoint batch_run");
            }
        } catch (...) {
        }
    }
    bool nested() const { return nested_; }
    void commit() {
        if (nested_)
            db::write(name_, "release savepoint batch_run");
        else
            own().end_own_transaction(true);
        open_ = false;
    }

private:
    PgConn& own() const { return find_connection(py::str(name_)).cast<PgConn&>(); }

    std::string name_;
    bool nested_;
    bool open_ = false;
};

// Adds the items of the list text `list` to the list text `records` ("[" so
// far, items then follow each other after ", ").
void add_items(std::string& records, std::string_view list) {
    if (list.size() <= 2) return;
    if (records.size() > 1) records += ", ";
    records.append(list.substr(1, list.size() - 2));
}

void read_side(const std::string& name, const char* sql, std::vector<std::string>& texts, std::string& records,
               const char* cs_col, const Written& own) {
    PgResult rows = db::query(name, sql);
    for (int i = 0; i < rows.rows(); ++i) {
        texts.emplace_back(rows.text(i, 0));
        // The records of the rows, read back as lists (never evaluated) and
        // written as one list's literal text.
        std::string list(rows.text(i, 1));
        add_items(records, own.lists.count(list) ? list : "[" + literal::list_items_text(list, cs_col) + "]");
    }
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += "\n";
        out += texts[i];
    }
    return out;
}

// The batch's rows made into one history entry, child of the current one,
// which then becomes current: the `table_rows` rows of batch_operation, then
// the joint runs' rows held since. When the table holds only joint runs' rows,
// every text comes from those runs.
void fold(const std::string& name, const Written& own, long long table_rows) {
    std::vector<std::string> redo, undo;
    std::string redo_cs = "[", undo_cs = "[";
    bool read_table = table_rows != static_cast<long long>(own.recorded);
    size_t from = read_table ? own.recorded : 0;
    if (read_table)
        read_side(name, "select redo, redo_cs from batch_operation where id > 0 order by id asc", redo, redo_cs,
                  "redo_cs", own);
    for (size_t i = from; i < own.rows.size(); ++i) {
        redo.push_back(own.rows[i][0]);
        add_items(redo_cs, own.rows[i][2]);
    }
    for (size_t i = own.rows.size(); i-- > from;) {
        undo.push_back(own.rows[i][1]);
        add_items(undo_cs, own.rows[i][3]);
    }
    if (read_table)
        read_side(name, "select undo, undo_cs from batch_operation where id > 0 order by id desc", undo, undo_cs,
                  "undo_cs", own);
    redo_cs += "]";
    undo_cs += "]";
    long long parent = db::get_current_operation(name);
    // The four texts, as large as the whole batch, go as parameters: neither
    // quoted here nor read as literals by the server.
    pg_exec_params(project_conn(name),
                   "insert into operation (id, redo, undo, parent, redo_cs, undo_cs) values (default, $1, $2, " +
                       int_text(parent) + ", $3, $4)",
                   {joined(redo), joined(undo), redo_cs, undo_cs});
    py::object id = db::read(name, "select max(id) as id from operation")[py::str("id")];
    db::write(name, "update current_operation set id = " + int_text(id.cast<long long>()));
    db::write(name, kClearBatch);
    db::write(name, kModeBack);
}

}  // namespace

const Route* routes_begin() { return kRoutes.data(); }
const Route* routes_end() { return kRoutes.data() + kRoutes.size(); }

py::object dispatch_add(const std::string& name, py::handle cs) { return dispatch(name, cs, &Route::add, false); }
py::object dispatch_update(const std::string& name, py::handle cs) {
    return dispatch(name, cs, &Route::update, true);
}
py::object dispatch_delete(const std::string& name, py::handle cs) {
    return dispatch(name, cs, &Route::remove, false);
}

py::object execute_batch_command(const std::string& name, py::handle cs) {
    check_all(cs);
    BatchTransaction tx(name);
    // Begun by an operation of a running batch (only its own transaction sees
    // that mode): it joins that batch, its rows left to the outer fold, which
    // would otherwise lose the rows recorded before it.
    std::string mode = db::read(name, "select option from operation_table")[py::str("option")].cast<std::string>();
    if (tx.nested() && mode == "batch_operation") {
        ChangeSet joined_result = run_operations(name, cs, false);
        tx.commit();
        return py::cast(std::move(joined_result));
    }
    db::write(name, kClearBatch);
    db::write(name, kModeBatch);
    Written own;
    ChangeSet result = run_operations(name, cs, false, &own);
    long long table_rows =
        db::read(name, "select count(*) as count from batch_operation where id > 0")[py::str("count")].cast<long long>();
    if (table_rows + static_cast<long long>(own.rows.size() - own.recorded) == 0) {
        db::write(name, kClearBatch);
        db::write(name, kModeBack);
        tx.commit();
        return py::cast(ChangeSet());
    }
    fold(name, own, table_rows);
    tx.commit();
    return py::cast(std::move(result));
}

py::object execute_batch_commands(const std::string& name, py::handle cs) {
    return py::cast(run_operations(name, cs, true));
}

}  // namespace nm::batch
