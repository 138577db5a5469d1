#include "shared/batch_run.hpp"

#include <array>
#include <optional>
#include <unordered_set>
#include <vector>

#include "shared/cascade_expand.hpp"
#include "shared/db.hpp"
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

// The attribute under which a zone module keeps its own add executor.
constexpr const char* kOwnAdd = "_own_add";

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

// The anchored zone kind of an add request whose executor is the zone
// module's own, or none: the requests that can be checked and applied together.
const zone::AnchoredKind* bulk_kind(py::handle op) {
    if (!PyDict_CheckExact(op.ptr())) return nullptr;
    PyObject* marker = PyDict_GetItemString(op.ptr(), "operation");
    PyObject* type = PyDict_GetItemString(op.ptr(), "type");
    if (!marker || !type || !py::handle(marker).equal(py::str(API_ADD))) return nullptr;
    const zone::AnchoredKind* kind = zone::anchored_kind(type);
    if (!kind) return nullptr;
    for (const Route& r : kRoutes) {
        if (!is_word(type, r.type)) continue;
        py::module_ mod = import_cached((std::string("api.") + r.owner).c_str());
        // A module whose executor was replaced has its requests run through it.
        if (!py::hasattr(mod, kOwnAdd) || !mod.attr(r.add).is(mod.attr(kOwnAdd))) return nullptr;
        return kind;
    }
    return nullptr;
}

constexpr size_t kBulkChunk = 256;  // requests checked and sent to the server together

// What this batch's joint runs wrote into its rows: the record lists' literal
// texts, whose items the fold takes as they stand without reading them again,
// and the number of rows.
struct Written {
    std::unordered_set<std::string> lists;
    long long rows = 0;
};

// Requests of one anchored kind checked together and applied in one text
// (zone::prepare_anchored_adds, db::execute_batch_rows), under one savepoint:
// what they record and return is what running them one by one records and
// returns. Requests that cannot be checked so, or whose text the server
// refuses, run one by one. False when one of them failed (the run ends).
bool run_together(const std::string& name, const zone::AnchoredKind& kind, const std::vector<py::object>& ops,
                  ChangeSet& result, Written* own) {
    auto prepared = zone::prepare_anchored_adds(kind, name, ops);
    if (prepared) {
        std::vector<const DbChangeSet*> changes;
        for (const auto& change : *prepared)
            if (change) changes.push_back(&*change);
        bool applied = changes.empty();
        if (!applied) {
            db::write(name, "savepoint batch_command");
            std::vector<std::string> lists;
            try {
                db::execute_batch_rows(name, changes, own ? &lists : nullptr);
                applied = true;
            } catch (py::error_already_set& e) {
                if (!e.matches(PyExc_Exception)) throw;
                if (connection_lost(name)) throw;
            } catch (std::exception&) {
                if (connection_lost(name)) throw;
            }
            db::write(name, applied ? "release savepoint batch_command"
                                    : "rollback to savepoint batch_command; release savepoint batch_command");
            if (applied && own) {
                for (std::string& text : lists) own->lists.insert(std::move(text));
                own->rows += static_cast<long long>(changes.size());
            }
        }
        if (applied) {
            for (const DbChangeSet* change : changes)
                for (auto rec : change->redo_cs) result.append(py::reinterpret_borrow<py::object>(rec));
            return true;
        }
    }
    for (const py::object& op : ops)
        if (!run_expanded(name, py::cast(ChangeSet(op)), result)) return false;
    return true;
}

// Each operation widened just before it runs, so its cascade reads the project
// as the earlier operations left it, then its widened mappings run. In a batch
// the batch's transaction holds them all; with `own_entries` each operation,
// the reads of its expansion and the changes it widens into are one writer
// call of their own, committed before the next operation is widened.
//
// In a batch, consecutive adds of one anchored zone kind that their expansion
// leaves as they are (it reads nothing for them) are checked and applied
// together, up to kBulkChunk at a time.
ChangeSet run_operations(const std::string& name, py::handle cs, bool own_entries, Written* own = nullptr) {
    check_all(cs);
    py::object rewrite = import_cached("api.cmdcascade").attr("rewrite_cmdfacade");
    ChangeSet result;
    py::object ops = cs.attr("operations");
    std::vector<py::object> together;
    const zone::AnchoredKind* together_kind = nullptr;
    auto flush = [&]() {
        bool go_on = together.empty() || run_together(name, *together_kind, together, result, own);
        together.clear();
        return go_on;
    };
    for (auto item : ops) {
        py::object op = py::reinterpret_borrow<py::object>(item);
        std::optional<WriterScope> scope;
        if (own_entries) scope.emplace(py::str(name));
        const zone::AnchoredKind* kind = own_entries ? nullptr : bulk_kind(op);
        // An operation of another kind is widened after those gathered before it have run.
        if (!kind && !flush()) break;
        py::object given = py::cast(ChangeSet(op));
        py::object expanded = rewrite(name, given);
        if (kind && expanded.is(given)) {
            if ((kind != together_kind || together.size() == kBulkChunk) && !flush()) break;
            together_kind = kind;
            together.push_back(op);
            continue;
        }
        if (!flush()) break;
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

void read_side(const std::string& name, const char* sql, std::vector<std::string>& texts, std::string& records,
               const char* cs_col, const Written& own) {
    PgResult rows = db::query(name, sql);
    for (int i = 0; i < rows.rows(); ++i) {
        texts.emplace_back(rows.text(i, 0));
        // The records of the rows, read back as lists (never evaluated) and
        // written as one list's literal text.
        std::string list(rows.text(i, 1));
        std::string items =
            own.lists.count(list) ? list.substr(1, list.size() - 2) : literal::list_items_text(list, cs_col);
        if (items.empty()) continue;
        if (records.size() > 1) records += ", ";
        records += items;
    }
    records += "]";
}

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += "\n";
        out += texts[i];
    }
    return out;
}

// The entry's texts made by the server from rows that are all the batch's own
// joint runs' (their record lists are list texts as written): the same texts
// as read_side and joined make of them, without the rows' round trip.
constexpr const char* kFoldOwnRows =
    "insert into operation (redo, undo, parent, redo_cs, undo_cs) "
    "select f.redo, b.undo, $1::integer, '[' || f.items || ']', '[' || b.items || ']' from "
    "(select coalesce(string_agg(redo, E'\\n' order by id), '') as redo, "
    "coalesce(string_agg(nullif(substr(redo_cs, 2, length(redo_cs) - 2), ''), ', ' order by id), '') as items "
    "from batch_operation where id > 0) as f, "
    "(select coalesce(string_agg(undo, E'\\n' order by id desc), '') as undo, "
    "coalesce(string_agg(nullif(substr(undo_cs, 2, length(undo_cs) - 2), ''), ', ' order by id desc), '') as items "
    "from batch_operation where id > 0) as b";

// The `rows` recorded rows of the batch made into one history entry, child of
// the current one, which then becomes current.
void fold(const std::string& name, const Written& own, long long rows) {
    long long parent = db::get_current_operation(name);
    if (rows == own.rows) {
        pg_exec_params(project_conn(name), kFoldOwnRows, {int_text(parent)});
    } else {
        std::vector<std::string> redo, undo;
        std::string redo_cs = "[", undo_cs = "[";
        read_side(name, "select redo, redo_cs from batch_operation where id > 0 order by id asc", redo, redo_cs,
                  "redo_cs", own);
        read_side(name, "select undo, undo_cs from batch_operation where id > 0 order by id desc", undo, undo_cs,
                  "undo_cs", own);
        // The four texts, as large as the whole batch, go as parameters: neither
        // quoted here nor read as literals by the server.
        pg_exec_params(project_conn(name),
                       "insert into operation (id, redo, undo, parent, redo_cs, undo_cs) values (default, $1, $2, " +
                           int_text(parent) + ", $3, $4)",
                       {joined(redo), joined(undo), redo_cs, undo_cs});
    }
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
    py::object count =
        db::read(name, "select count(*) as count from batch_operation where id > 0")[py::str("count")];
    if (count.equal(py::int_(0))) {
        db::write(name, kClearBatch);
        db::write(name, kModeBack);
        tx.commit();
        return py::cast(ChangeSet());
    }
    fold(name, own, count.cast<long long>());
    tx.commit();
    return py::cast(std::move(result));
}

py::object execute_batch_commands(const std::string& name, py::handle cs) {
    return py::cast(run_operations(name, cs, true));
}

}  // namespace nm::batch
