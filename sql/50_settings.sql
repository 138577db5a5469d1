-- Settings sections: key/value records that come with every project and are
-- only updated by key (energy, reactions, options in both layouts, times,
-- report), and the per-owner settings of pumps, pipes and tanks, which hold a
-- row only while a value is set.
create table energy (key text primary key, value text);
insert into energy (key, value) values
    ('GLOBAL PRICE', '0'),
    ('GLOBAL PATTERN', ''),
    ('GLOBAL EFFIC', '75'),
    ('DEMAND CHARGE', '0');

create table energy_pump_price (pump text not null, price double precision);
create index energy_pump_price_pump on energy_pump_price (pump);
create table energy_pump_pattern (pump text not null, pattern text);
create index energy_pump_pattern_pump on energy_pump_pattern (pump);
create index energy_pump_pattern_pattern on energy_pump_pattern (pattern);
create table energy_pump_effic (pump text not null, effic text);
create index energy_pump_effic_pump on energy_pump_effic (pump);
create index energy_pump_effic_effic on energy_pump_effic (effic);

create table reactions (key text primary key, value text);
insert into reactions (key, value) values
    ('ORDER BULK', '1'),
    ('ORDER WALL', '1'),
    ('ORDER TANK', '1'),
    ('GLOBAL BULK', '0'),
    ('GLOBAL WALL', '0'),
    ('LIMITING POTENTIAL', '0'),
    ('ROUGHNESS CORRELATION', '0');

create table reactions_pipe_bulk (pipe text not null, value double precision);
create index reactions_pipe_bulk_pipe on reactions_pipe_bulk (pipe);
create table reactions_pipe_wall (pipe text not null, value double precision);
create index reactions_pipe_wall_pipe on reactions_pipe_wall (pipe);
create table reactions_tank (tank text not null, value double precision);
create index reactions_tank_tank on reactions_tank (tank);

-- Options under the version-2 keys; options_v3 holds the same settings under
-- the version-3 keys.
create table options (key text primary key, value text);
insert into options (key, value) values
    ('UNITS', 'GPM'),
    ('PRESSURE', 'PSI'),
    ('HEADLOSS', 'H-W'),
    ('QUALITY', 'NONE'),
    ('UNBALANCED', 'STOP'),
    ('PATTERN', '1'),
    ('DEMAND MODEL', 'DDA'),
    ('DEMAND MULTIPLIER', '1.0'),
    ('EMITTER EXPONENT', '0.5'),
    ('VISCOSITY', '1.0'),
    ('DIFFUSIVITY', '1.0'),
    ('SPECIFIC GRAVITY', '1.0'),
    ('TRIALS', '200'),
    ('ACCURACY', '0.001'),
    ('HEADERROR', '0'),
    ('FLOWCHANGE', '0'),
    ('MINIMUM PRESSURE', '0'),
    ('REQUIRED PRESSURE', '0.1'),
    ('PRESSURE EXPONENT', '0.5'),
    ('TOLERANCE', '0.01'),
    ('HTOL', '0.0005'),
    ('QTOL', '0.0001'),
    ('RQTOL', '0.0000001'),
    ('CHECKFREQ', '2'),
    ('MAXCHECK', '10'),
    ('DAMPLIMIT', '0');

create table options_v3 (key text primary key, value text);
insert into options_v3 (key, value) values
    ('FLOW_UNITS', 'GPM'),
    ('PRESSURE_UNITS', 'PSI'),
    ('HEADLOSS_MODEL', 'H-W'),
    ('SPECIFIC_GRAVITY', '1.0'),
    ('SPECIFIC_VISCOSITY', '1.0'),
    ('MAXIMUM_TRIALS', '200'),
    ('HEAD_TOLERANCE', '0.0005'),
    ('FLOW_TOLERANCE', '0.0001'),
    ('FLOW_CHANGE_LIMIT', '0'),
    ('RELATIVE_ACCURACY', '0.001'),
    ('TIME_WEIGHT', '0'),
    ('STEP_SIZING', 'FULL'),
    ('IF_UNBALANCED', 'STOP'),
    ('DEMAND_MODEL', 'FIXED'),
    ('DEMAND_PATTERN', '1'),
    ('DEMAND_MULTIPLIER', '1.0'),
    ('MINIMUM_PRESSURE', '0'),
    ('SERVICE_PRESSURE', '0.1'),
    ('PRESSURE_EXPONENT', '0.5'),
    ('LEAKAGE_MODEL', 'NONE'),
    ('LEAKAGE_COEFF1', '0'),
    ('LEAKAGE_COEFF2', '0'),
    ('EMITTER_EXPONENT', '0.5'),
    ('QUALITY_MODEL', 'NONE'),
    ('QUALITY_NAME', ''),
    ('QUALITY_UNITS', 'MG/L'),
    ('TRACE_NODE', ''),
    ('SPECIFIC_DIFFUSIVITY', '1.0'),
    ('QUALITY_TOLERANCE', '0.01');

create table times (key text primary key, value text);
insert into times (key, value) values
    ('DURATION', '0:00'),
    ('HYDRAULIC TIMESTEP', '1:00'),
    ('QUALITY TIMESTEP', '0:05'),
    ('RULE TIMESTEP', '0:05'),
    ('PATTERN TIMESTEP', '1:00'),
    ('PATTERN START', '0:00'),
    ('REPORT TIMESTEP', '1:00'),
    ('REPORT START', '0:00'),
    ('START CLOCKTIME', '12 AM'),
    ('STATISTIC', 'NONE');

-- Report settings: read by export only, never written.
create table report (key text primary key, value text);
insert into report (key, value) values
    ('STATUS', 'NO'),
    ('SUMMARY', 'NO'),
    ('PAGE', '0');
