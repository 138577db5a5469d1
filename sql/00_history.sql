-- Change history: a tree of entries with a current one, and the entries of a
-- running batch. Each table holds its fresh-project row.
create table operation (
    id serial primary key,
    redo text not null default '',
    undo text not null default '',
    parent integer,
    redo_cs text not null default '',
    undo_cs text not null default ''
);
insert into operation (id, redo, undo, redo_cs, undo_cs) values (0, '', '', '', '');

create table current_operation (id integer not null);
insert into current_operation (id) values (0);

create table restore_operation (id integer not null);
insert into restore_operation (id) values (0);

create table batch_operation (
    id serial primary key,
    redo text not null default '',
    undo text not null default '',
    redo_cs text not null default '',
    undo_cs text not null default ''
);
insert into batch_operation (id, redo, undo, redo_cs, undo_cs) values (0, '', '', '', '');

-- 'operation' normally, 'batch_operation' while a batch runs.
create table operation_table (option text not null);
insert into operation_table (option) values ('operation');
