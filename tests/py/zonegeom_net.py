"""A small drawn network written straight into a project, for the outline tests."""
import api.database as db

ZONE_TABLES = """
create table if not exists region (id text primary key, boundary geometry, r_type text);
create table if not exists region_dma (id text primary key, parent text, nodes text not null);
create table if not exists region_sa (id text primary key, time_index integer not null, source text not null, nodes text not null);
create table if not exists region_vd (id text primary key, center text not null, nodes text not null);
"""


def lit(text):
    return "'" + text.replace("'", "''") + "'"


def draw(project, nodes, pipes=(), pumps=()):
    """nodes: {id: (x, y) or None for no position}; pipes: (id, node1, node2[, length]); pumps: (id, node1, node2)."""
    for table in ("coordinates", "junctions", "pipes", "pumps", "_node", "_link"):
        db.write(project, f"delete from {table}")
    for node, xy in nodes.items():
        db.write(project, f"insert into _node (id, type) values ({lit(node)}, 'junction')")
        db.write(project, f"insert into junctions (id, elevation) values ({lit(node)}, 0)")
        if xy is not None:
            db.write(project, f"insert into coordinates (node, coord) values ({lit(node)}, "
                              f"st_geomfromtext('point({xy[0]} {xy[1]})'))")
    for pipe in pipes:
        link, n1, n2 = pipe[:3]
        length = pipe[3] if len(pipe) > 3 else 1.0
        db.write(project, f"insert into _link (id, type) values ({lit(link)}, 'pipe')")
        db.write(project, f"insert into pipes (id, node1, node2, length, diameter, roughness, minor_loss, status)"
                          f" values ({lit(link)}, {lit(n1)}, {lit(n2)}, {length}, 1, 1, 0, 'OPEN')")
    for link, n1, n2 in pumps:
        db.write(project, f"insert into _link (id, type) values ({lit(link)}, 'pump')")
        db.write(project, f"insert into pumps (id, node1, node2) values ({lit(link)}, {lit(n1)}, {lit(n2)})")


def zone_tables(project):
    for statement in ZONE_TABLES.strip().splitlines():
        db.write(project, statement)


SIDE_COLUMNS = {"region_dma": ("parent", "null"), "region_sa": ("time_index, source", "0, ''"),
                "region_vd": ("center", "''")}


def set_side(project, table, rid, nodes):
    """The side row of a zone with its member list text and neutral other fields."""
    columns, values = SIDE_COLUMNS[table]
    db.write(project, f"delete from {table} where id = {lit(rid)}")
    db.write(project, f"insert into {table} (id, {columns}, nodes) values ({lit(rid)}, {values}, {lit(nodes)})")
