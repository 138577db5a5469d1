-- Scratch edge table of the virtual-district calculation: filled for one run
-- and emptied again.
create table temp_vd_topology (
    id bigserial primary key,
    source bigint,
    target bigint,
    cost double precision
);
