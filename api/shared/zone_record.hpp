// Zones of the network: one `region` row per zone (its polygon and kind word)
// and, for district metering areas, service areas and virtual districts, one
// side row under the same id holding the rest of the zone.
//
// A side kind is described once by `ZoneKind`; the readers, builders and
// executor steps of the three zone modules are built from that description.
//
// SQL forms (statements end in ";", joined with no separator):
//   region insert : insert into region (id, boundary, r_type) values ('Z1', 'polygon((...))', 'DMA');
//   side insert   : insert into region_dma (id, parent, nodes) values ('Z1', null, '[''J1'']');
//   region update : update region set boundary = st_geomfromtext('polygon((...))') where id = 'Z1';
//   side update   : update region_dma set parent = null, nodes = '[]' where id = 'Z1';
//   side delete   : delete from region_dma where id = 'Z1';
//   region delete : delete from region where id = 'Z1';
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "shared/db.hpp"
#include "shared/geom_text.hpp"

namespace py = pybind11;

namespace nm::zone {

// ---- values ----

// The member list text: the host's literal text of the list (['J1', 'J2']), or
// of the tuple when one is given; any other iterable is taken as a list first.
std::string member_text(py::handle nodes);
// The stored member list text read back as a list of texts (parsed as a
// literal, never evaluated); anything else raises ValueError.
py::list parse_members(py::handle text);

// The polygon text of a point list (a list only: TypeError otherwise) and back.
std::string polygon_text(py::handle boundary, geom::PointTexts* points = nullptr);
py::object polygon_points(py::handle text);

// More than three points, the first equal to the last (coordinate by coordinate,
// by value). A value without length or that cannot be indexed raises TypeError.
bool closed_ring(py::handle boundary);

// {"id", "boundary"} of the region row `id`, or an empty mapping.
py::dict get_region(const std::string& project, py::handle id);

bool is_node(const std::string& project, py::handle id);

// The region insert of the SQL literal `id` with the kind word `r_type`; for a
// None kind the insert names id and boundary only (a plain region).
std::string region_insert(const std::string& id, py::handle boundary, py::handle r_type,
                          geom::PointTexts* points = nullptr);
// The region update and delete of the SQL literal `id` (the statements above).
std::string region_update(const std::string& id, py::handle boundary);
std::string region_delete(const std::string& id);

// ---- side kinds ----

enum class Form {
    Text,     // an SQL string literal of its text
    OptText,  // null for None, else like Text
    Integer,  // an int in decimal; anything else (a float, a bool) TypeError
    Members,  // the literal of the member list text
};

struct Side {
    const char* name;  // key of records, column of the side table
    Form form;
};

struct ZoneKind {
    const char* type_word;  // "district_metering_area", ...
    const char* kind_word;  // r_type: "DMA", "SA", "VD"
    const char* table;      // "region_dma", ...
    std::vector<Side> sides;               // columns after id, in table order
    std::vector<const char*> read_order;   // side keys of a read record, in order
};

// The record of the zone `id`: get_region's mapping with the side columns added
// in read order ("nodes" parsed), or an empty mapping when either row is missing.
py::dict read_zone(const ZoneKind& kind, const std::string& project, py::handle id);
// Whether read_zone finds the zone `id` (both rows), with one read when it is
// not stored; a stored one is read whole, and raises where read_zone would.
bool zone_stored(const ZoneKind& kind, const std::string& project, py::handle id);
// The ids of every side row, as the database returns them, and their records
// in that order (an empty mapping where the region row is missing).
py::list zone_ids(const ZoneKind& kind, const std::string& project);
py::list zone_records(const ZoneKind& kind, const std::string& project);

// Builders: they read the stored zone where they need it and write nothing.
DbChangeSet build_add(const ZoneKind& kind, py::handle name, py::handle cs, geom::PointTexts* points = nullptr);
DbChangeSet build_set(const ZoneKind& kind, py::handle name, py::handle cs);
// With `stored`, the zone as read_zone reads it, read already.
DbChangeSet build_delete(const ZoneKind& kind, py::handle name, py::handle cs, const py::dict* stored = nullptr);

// ---- executor steps: each returns false to refuse the request silently ----

// A checked project name and the first operation, or none when the list is empty.
struct Request {
    std::string project;
    py::object op;  // None when the change set holds no operation
};
Request request_of(py::handle name, py::handle cs);

// Add: a boundary is given and is a closed ring. Update: an absent boundary is
// filled from the stored zone; a given one must be a closed ring.
bool given_ring(py::handle op);
bool ring_or_stored(py::handle op, py::handle stored);
// Absent "nodes": filled with `fill` (an empty list on add, the stored list on
// update); given ones must each be a node, in list order.
bool members_or(const std::string& project, py::handle op, py::handle fill);
// The node `anchor` (a text: TypeError otherwise, as is_node) and then
// members_or, with one read for both where the members are a list or a tuple.
bool anchor_and_members(const std::string& project, py::handle op, py::handle anchor, py::handle fill);

// Execute the built change set; the refusal's empty change set.
py::object execute(const std::string& project, const DbChangeSet& built);
py::object refused();

// The executors of the kinds whose zone hangs on one node (a service area's
// source, a virtual district's center). Add: a new id, a closed ring, every
// key of `keys` present (the node key last) and a node under the node key,
// then the member list. Update: an existing zone; the boundary, then each key
// of `keys` taken from the stored zone when absent; the node key (the last
// of `keys`) a node; then the member list. Delete: an existing zone.
struct AnchoredKind {
    ZoneKind kind;
    std::vector<const char*> keys;  // required on add, filled on update; the node key last
};
extern const AnchoredKind kServiceAreas;      // keys time_index, source
extern const AnchoredKind kVirtualDistricts;  // key center
// The anchored kind of a record type word, or none.
const AnchoredKind* anchored_kind(py::handle type);

py::object add_anchored(const AnchoredKind& kind, py::handle name, py::handle cs);
// The module attributes that name the add and delete executors their module
// bound; the batch runner checks and applies adds (deletes) of that kind
// together while the executor under its own name is still that one
// (keep_own_executors binds them).
inline constexpr const char* kOwnAdd = "_own_add";
inline constexpr const char* kOwnDelete = "_own_delete";
void keep_own_executors(py::module_& m, const char* add, const char* remove);
py::object set_anchored(const AnchoredKind& kind, py::handle name, py::handle cs);
py::object delete_zone(const ZoneKind& kind, py::handle name, py::handle cs);

// The adds of `ops` (add requests of one anchored kind, in order) checked as
// add_anchored checks them one after another, each seeing the adds before it
// applied, with one read of the stored zones and one of the nodes for them
// all: for each request whether add_anchored takes it (build_add then builds
// its change). None at all when the requests need more than those reads: an
// id that is stored or repeated, a value that add_anchored would raise for, a
// member list that is not a list or tuple of texts; the caller then runs them
// one by one.
std::optional<std::vector<bool>> check_anchored_adds(const AnchoredKind& kind, const std::string& project,
                                                     const std::vector<py::object>& ops);
// The same for deletes of zones of `kind`, as delete_zone checks them: each
// one's stored zone (as read_zone reads it), or an empty mapping where
// delete_zone refuses it, with one read of the region rows and one of the side
// rows for them all. None when an id is repeated or is not a text, or a
// stored row does not read; the caller then runs them one by one.
std::optional<std::vector<py::dict>> check_zone_deletes(const ZoneKind& kind, const std::string& project,
                                                        const std::vector<py::object>& ops);

// Bind the builders _add_<type>, _set_<type> and _delete_<type> of `kind`
// (which must outlive the module: a constant of its unit).
void bind_builders(py::module_& m, const ZoneKind& kind);

// get_<kind>_schema: {field: descriptor} of (field, type, optional, readonly).
struct SchemaField {
    const char* name;
    const char* type;
    bool optional;
    bool readonly;
};
py::dict schema(std::initializer_list<SchemaField> fields);

}  // namespace nm::zone
