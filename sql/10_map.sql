-- Map geometry: node positions, link bend points, labels and the backdrop text.

-- One position per node: a two-dimensional point with no spatial reference id.
create table coordinates (
    node text primary key,
    coord geometry(Point)
);
create index coordinates_coord on coordinates using gist (coord);

-- One row per bend point; a link's points in insert order.
create table vertices (
    link text not null,
    x double precision not null,
    y double precision not null,
    _order bigserial primary key
);
create index vertices_link on vertices (link, _order);

-- Map labels, keyed by their position, optionally anchored to a node.
create table labels (
    x double precision not null,
    y double precision not null,
    label text not null,
    node text
);
create index labels_xy on labels (x, y);
create index labels_node on labels (node);

-- The backdrop description: exactly one row from the project's creation.
create table backdrop (content text not null);
insert into backdrop (content) values ('');
