-- Pumps and valves (links beside pipes; each also has its _link row), time
-- patterns and curves (ordered rows under a _pattern / _curve registry row).
create table pumps (
    id text primary key,
    node1 text not null,
    node2 text not null,
    power double precision,
    head text,
    speed double precision,
    pattern text
);
create index pumps_head on pumps (head);
create index pumps_pattern on pumps (pattern);

create table valves (
    id text primary key,
    node1 text not null,
    node2 text not null,
    diameter double precision not null,
    v_type text not null,
    setting text not null,
    minor_loss double precision not null
);

-- One row per factor, in insert order.
create table patterns (
    id text not null,
    factor double precision not null,
    _order bigserial primary key
);
create index patterns_id on patterns (id, _order);

-- One row per point, in insert order.
create table curves (
    id text not null,
    x double precision not null,
    y double precision not null,
    _order bigserial primary key
);
create index curves_id on curves (id, _order);
