-- What a network attaches to one of its elements.

-- Initial status of a link: a status word, a setting or both. A model file
-- may give one link a word and a setting on separate lines, so a link may
-- hold several rows.
create table status (
    link text not null,
    status text,
    setting double precision
);
create index status_link on status (link);

-- Emitter flow coefficient of a junction.
create table emitters (
    junction text not null,
    coefficient double precision
);
create index emitters_junction on emitters (junction);

-- Initial water quality of a node.
create table quality (
    node text not null,
    quality double precision
);
create index quality_node on quality (node);

-- Water quality source of a node: at most one per node.
create table sources (
    node text primary key,
    s_type text not null,
    strength double precision not null,
    pattern text
);
create index sources_pattern on sources (pattern);

-- Mixing model of a tank: at most one per tank.
create table mixing (
    tank text primary key,
    model text not null,
    value double precision
);

create index demands_pattern on demands (pattern);
