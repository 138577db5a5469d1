-- Junctions, reservoirs, tanks and pipes: one row per element, keyed by the id
-- that also stands in the registry (_node for the nodes, _link for pipes).
create table junctions (
    id text primary key,
    elevation double precision not null
);

create table reservoirs (
    id text primary key,
    head double precision,
    pattern text
);
create index reservoirs_pattern on reservoirs (pattern);

create table tanks (
    id text primary key,
    elevation double precision not null,
    init_level double precision not null,
    min_level double precision not null,
    max_level double precision not null,
    diameter double precision not null,
    min_vol double precision not null,
    vol_curve text,
    overflow text
);
create index tanks_vol_curve on tanks (vol_curve);

create table pipes (
    id text primary key,
    node1 text not null,
    node2 text not null,
    length double precision not null,
    diameter double precision not null,
    roughness double precision not null,
    minor_loss double precision not null,
    status text not null
);
create index pipes_node1 on pipes (node1);
create index pipes_node2 on pipes (node2);
