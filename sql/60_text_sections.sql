-- Text sections: the title (one row), node and link tags, and the control and
-- rule lines (one row per line, kept in the order they were inserted).
create table title (value text);
insert into title (value) values ('');

-- A tagged element has a row; import may write two rows for one id.
create table tags_node (id text not null, tag text);
create index tags_node_id on tags_node (id);
create table tags_link (id text not null, tag text);
create index tags_link_id on tags_link (id);

create table controls (
    line text not null,
    _order bigserial primary key
);

create table rules (
    line text not null,
    _order bigserial primary key
);
