-- Extension data and the tables that analyses and administration fill from
-- outside: users, schemes, pipe risk results with the pipe layer, sensor
-- placement and burst location results. The system writes only auxstore.
create table auxstore (key text, value text);

create table users (user_id integer, username text, password text);

create table scheme_list (
    scheme_id integer,
    scheme_name text,
    scheme_type text,
    create_time timestamp,
    start_time timestamp,
    detail text
);

create table pipe_risk_probability (
    pipeid text,
    pipeage double precision,
    risk_probability_now double precision,
    x double precision,
    y double precision
);

create table gis_pipe ("编码" text, geometry geometry);

create table sensor_placement (id integer, scheme_name text, node text);

create table burst_locate_result (id integer, scheme_name text, pipe text);
