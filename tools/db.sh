#!/usr/bin/env bash
# The private PostgreSQL clusters: [--test] start | stop | status | template
# Without --test: the user's cluster, which holds the projects, with the server's
# durable defaults. With --test: the cluster the tests run on (tools/test.sh), fast
# and not durable, which holds nothing of the user's.
set -euo pipefail
if [ "${1:-}" = --test ]; then
  export NETMODEL_CLUSTER=test
  shift
fi
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

psql_role() {  # psql as the login role, over loopback
  PGPASSWORD=$(sed -n 's/^DB_PASSWORD=//p' "$ENV_FILE") \
    psql -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" -U "$PG_ROLE" "$@"
}

# What only the test cluster runs with: a commit is acknowledged before it is on disk.
FAST=("fsync = off" "synchronous_commit = off" "full_page_writes = off")

# A user's cluster that an earlier version of this script set up with the test
# cluster's settings goes back to the server's durable defaults: the lines are
# taken out, a running server reloads them and writes out what it holds, and
# every file the cluster wrote without them is flushed to disk. Nothing else of
# the cluster changes.
make_durable() {
  local conf=$PG_DATA/postgresql.conf
  grep -qxE '(fsync|synchronous_commit|full_page_writes) = off' "$conf" || return 0
  as_pg sed -i -E '/^(fsync|synchronous_commit|full_page_writes) = off$/d' "$conf"
  if running; then
    as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" reload >/dev/null
    as_pg psql -X -q -h "$PG_SOCK" -p "$PG_PORT" -d postgres -c checkpoint >/dev/null
  fi
  as_pg "$PG_BIN/initdb" --sync-only -D "$PG_DATA" >/dev/null
  echo "db.sh: the cluster in $PG_DATA keeps what it acknowledges again (fsync, synchronous_commit, full_page_writes on)"
}

running() { as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" status >/dev/null 2>&1; }

port_taken() {
  echo "db.sh: port $PG_PORT is taken by another server (another checkout's cluster?);" \
    "set $PORT_VARIABLE to choose another port, e.g. $PORT_VARIABLE=$((PG_PORT + 1)) $0 start" >&2
  exit 1
}

start() {
  # A server that answers on the port before ours runs is another one.
  if ! running; then
    rc=0
    "$PG_BIN/pg_isready" -q -h 127.0.0.1 -p "$PG_PORT" >/dev/null 2>&1 || rc=$?
    if [ "$rc" = 0 ] || [ "$rc" = 1 ]; then port_taken; fi
  fi
  if [ ! -s "$PG_DATA/PG_VERSION" ]; then
    mkdir -p "$PG_DATA"
    [ "$(id -u)" = 0 ] && chown "$PG_USER": "$PG_DATA"
    chmod 700 "$PG_DATA"
    as_pg "$PG_BIN/initdb" -D "$PG_DATA" -E UTF8 --locale=C --auth-local=peer --auth-host=scram-sha-256 >/dev/null
    as_pg mkdir -p "$PG_SOCK"
    cat <<CONF | as_pg tee -a "$PG_DATA/postgresql.conf" >/dev/null
listen_addresses = '127.0.0.1'
port = $PG_PORT
unix_socket_directories = '$PG_SOCK'
max_connections = 200
CONF
    if [ "$CLUSTER" = test ]; then printf '%s\n' "${FAST[@]}" | as_pg tee -a "$PG_DATA/postgresql.conf" >/dev/null; fi
  fi
  if [ "$CLUSTER" = user ]; then make_durable; fi
  if ! running; then
    if ! as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" -l "$PG_DATA/server.log" -o "-p $PG_PORT" -w start >/dev/null; then
      if tail -n 20 "$PG_DATA/server.log" 2>/dev/null | grep -q "could not bind\|Address already in use"; then
        port_taken
      fi
      exit 1
    fi
  fi
  # The login role and its password (kept in the settings file the modules read).
  if [ ! -s "$ENV_FILE" ] || ! grep -q "^DB_PORT=$PG_PORT$" "$ENV_FILE"; then
    password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
    umask 077
    cat > "$ENV_FILE" <<ENV
DB_NAME=postgres
DB_HOST=127.0.0.1
DB_PORT=$PG_PORT
DB_USER=$PG_ROLE
DB_PASSWORD=$password
ENV
  fi
  password=$(sed -n 's/^DB_PASSWORD=//p' "$ENV_FILE")
  as_pg psql -X -q -h "$PG_SOCK" -p "$PG_PORT" -d postgres -v ON_ERROR_STOP=1 -v pw="$password" <<'SQL' >/dev/null
select format('create role netmodel login superuser password %L', :'pw')
  where not exists (select 1 from pg_roles where rolname = 'netmodel') \gexec
select format('alter role netmodel password %L', :'pw') \gexec
SQL
}

template() {
  local sum
  sum=$(cat "$ROOT"/sql/*.sql | md5sum | cut -c1-32)
  local have
  have=$(psql_role -d postgres -tAc "select coalesce(shobj_description(oid, 'pg_database'), '') from pg_database where datname = 'project'")
  if [ "$have" = "$sum" ]; then return 0; fi
  psql_role -d postgres -c "drop database if exists project with (force)"
  psql_role -d postgres -c "create database project template template0 encoding 'UTF8' locale 'C'"
  {
    echo "create extension postgis; create extension pgrouting;"
    for f in "$ROOT"/sql/*.sql; do echo "\\echo $f"; cat "$f"; echo; done
  } | psql_role -d project -1 >/dev/null
  psql_role -d postgres -c "comment on database project is '$sum'"
  echo "template database \"project\" created"
}

stop() {
  if running; then as_pg "$PG_BIN/pg_ctl" -D "$PG_DATA" -m fast -w stop >/dev/null; fi
}

case "${1:-}" in
  start) start ;;
  stop) stop ;;
  status) running && echo "running: $CLUSTER cluster $PG_DATA port $PG_PORT" ||
            echo "stopped: $CLUSTER cluster $PG_DATA port $PG_PORT" ;;
  template) template ;;
  *) echo "usage: $0 [--test] start|stop|status|template" >&2; exit 2 ;;
esac
