-- Junction demand lists: one row per entry, in insert order.
create table demands (
    junction text not null,
    demand double precision not null,
    pattern text,
    category text,
    _order bigserial primary key
);
create index demands_junction on demands (junction, _order);
