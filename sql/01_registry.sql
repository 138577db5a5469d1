-- Element registry: every node, link, pattern, curve and region id, with its kind.
create table _node (id text primary key, type text not null);
create table _link (id text primary key, type text not null);
create table _pattern (id text primary key);
create table _curve (id text primary key, type text not null);
create table _region (id text primary key, type text not null);
