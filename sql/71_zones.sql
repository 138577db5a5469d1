-- Zones: one region row per zone of every kind (its polygon and kind word), and
-- the side rows of district metering areas, service areas and virtual districts
-- under the same id. Member lists are kept as the literal text of a list of ids.
create table region (id text primary key, boundary geometry, r_type text);
create table region_dma (id text primary key, parent text, nodes text not null);
create table region_sa (id text primary key, time_index integer not null, source text not null, nodes text not null);
create table region_vd (id text primary key, center text not null, nodes text not null);
