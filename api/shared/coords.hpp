// Node positions (table `coordinates`: node text, coord a PostGIS point with no
// SRID). The node records embed the three statement pieces below in their own
// forward and undo SQL; they are exact inverses of each other:
//   add    : sql_insert_coord(id, x, y)        undo: sql_delete_coord(id)
//   update : sql_update_coord(id, x, y)        undo: sql_update_coord(id, old x, old y)
//   delete : sql_delete_coord(id)              undo: sql_insert_coord(id, old x, old y)
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace nm::coords {

struct Coord {
    double x = 0.0;
    double y = 0.0;
};

// One statement each, ending in ";", no line break; the id is quoted here.
//   insert into coordinates (node, coord) values ('J1', st_geomfromtext('point(10.0 20.5)'));
//   update coordinates set coord = st_geomfromtext('point(10.0 20.5)') where node = 'J1';
//   delete from coordinates where node = 'J1';
// Numbers in the number text form (10.0, 1e-05, -0.0); non-finite raises ValueError.
std::string sql_point(double x, double y);  // st_geomfromtext('point(x y)')
std::string sql_insert_coord(std::string_view node, double x, double y);
std::string sql_update_coord(std::string_view node, double x, double y);
std::string sql_delete_coord(std::string_view node);

// POINT(x y) / point(x y) -> {x, y}. A non-number item raises ValueError, fewer
// than two items IndexError.
Coord from_postgis_point(std::string_view text);
// {"x": x, "y": y} as a new host mapping.
py::dict coord_dict(const Coord& c);

// The node's position. A node without a row gets (0, 0) written at once,
// outside the history, and reads (0, 0). A row whose point is null raises TypeError.
Coord get_node_coord(const std::string& name, std::string_view node);
// Whether `coordinates` holds a row for the node; never writes.
bool node_has_coord(const std::string& name, std::string_view node);

// Positions of many nodes with one read: for each id in `nodes`, in order, its
// position; those without a row get (0, 0) written (one write for all of them),
// just as get_node_coord would do one by one.
std::vector<Coord> get_node_coords(const std::string& name, const std::vector<std::string>& nodes);

// Every stored row in the database's order, as (node, position), read with
// "select node, st_astext(coord) as coord_geom from coordinates". A row whose
// point is null raises TypeError. Never writes.
std::vector<std::pair<std::string, Coord>> stored_positions(const std::string& name);

// Every stored row: node -> position (the first row of a node wins). Never writes.
std::map<std::string, Coord> read_all_coords(const std::string& name);

}  // namespace nm::coords
