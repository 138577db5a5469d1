-- SCADA devices, their readings, the SCADA elements that place a device on
-- the map (and may bind it to a network element), and the SCADA information
-- that outside software writes into the project.
create table scada_device (
    id text primary key,
    name text,
    address text,
    sd_type text
);

-- One row per reading, a device's reading at a time at most once; the time is
-- kept as the text it was given in, so a stored time written back reads as
-- the same time.
create table scada_device_data (
    device_id text not null,
    time text not null,
    value double precision not null,
    primary key (device_id, time)
);

create table scada_element (
    id text primary key,
    x double precision not null,
    y double precision not null,
    device_id text,
    model_id text,
    model_type text,
    status text
);

-- Filled from outside; read only.
create table scada_info (
    id text,
    type text,
    x_coor double precision,
    y_coor double precision,
    api_query_id text,
    associated_element_id text
);
