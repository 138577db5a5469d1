-- Scratch tables of the zone outline computations: rows live for one call and
-- are removed again by it; each table exists once per project.
create table temp_region (id text, boundary geometry);
create table temp_node (node text);
create table temp_link_1 (link text, geom geometry);
-- Rows are inserted without a column list: link and geom stay its first two columns.
create table temp_link_2 (link text, geom geometry);
