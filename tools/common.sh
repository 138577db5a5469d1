# Shared settings of the tooling scripts (sourced, not run).
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# NETMODEL_TAG gives a developer a build tree, clusters and settings files of their own
# (with NETMODEL_PGPORT for the port of their cluster), so that several can work side by side.
TAG=${NETMODEL_TAG:+-$NETMODEL_TAG}
BUILD=${NETMODEL_BUILD:-$ROOT/build$TAG}
PG_BIN=/usr/lib/postgresql/15/bin
PG_ROLE=netmodel
PYTHON=/usr/bin/python3

# The user's cluster, which holds the projects: NETMODEL_PGPORT, else the port its
# settings file already names (a checkout set up on another port keeps it), else the default.
USER_ENV_FILE=${NETMODEL_ENV_FILE:-$ROOT/.env$TAG}
if [ -n "${NETMODEL_PGPORT:-}" ]; then
  USER_PORT=$NETMODEL_PGPORT
elif [ -s "$USER_ENV_FILE" ] && grep -qx 'DB_PORT=[0-9][0-9]*' "$USER_ENV_FILE"; then
  USER_PORT=$(sed -n 's/^DB_PORT=\([0-9][0-9]*\)$/\1/p' "$USER_ENV_FILE" | head -n 1)
else
  USER_PORT=54329
fi
# The cluster runs as an unprivileged user: as root that is the postgres user of the
# server package, whose data folder must be reachable whatever the checkout's rights.
if [ "$(id -u)" = 0 ]; then
  PG_USER=postgres
  DATA_STEM=/var/lib/postgresql/netmodel-$(printf %s "$ROOT" | md5sum | cut -c1-10)$TAG
else
  PG_USER=$(id -un)
  DATA_STEM=$ROOT/.pgdata$TAG
fi

# NETMODEL_CLUSTER=test (tools/test.sh, the test harness, db.sh --test) chooses the test
# cluster in place of the user's: a data folder, settings file and port of its own, so
# that nothing a test does reaches a user's project. Its port is NETMODEL_TEST_PGPORT,
# else 1000 above the user's port (below it near the top of the range): every tag's
# user port gives a test port of its own.
if [ "${NETMODEL_CLUSTER:-}" = test ]; then
  CLUSTER=test
  ENV_FILE=${NETMODEL_TEST_ENV_FILE:-$ROOT/.env$TAG-test}
  if [ -n "${NETMODEL_TEST_PGPORT:-}" ]; then
    PG_PORT=$NETMODEL_TEST_PGPORT
  elif [ "$USER_PORT" -le 64535 ]; then
    PG_PORT=$((USER_PORT + 1000))
  else
    PG_PORT=$((USER_PORT - 1000))
  fi
  PG_DATA=${NETMODEL_TEST_PGDATA:-$DATA_STEM-test}
  PORT_VARIABLE=NETMODEL_TEST_PGPORT
else
  CLUSTER=user
  ENV_FILE=$USER_ENV_FILE
  PG_PORT=$USER_PORT
  PG_DATA=${NETMODEL_PGDATA:-$DATA_STEM}
  PORT_VARIABLE=NETMODEL_PGPORT
fi
PG_SOCK=$PG_DATA/run

as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u "$PG_USER" -- "$@"; else "$@"; fi
}

# The connection settings of the chosen cluster, exported for a host process
# (they win over any .env file the modules would find).
export_settings() {
  local key value
  while IFS='=' read -r key value; do
    case "$key" in DB_NAME|DB_HOST|DB_PORT|DB_USER|DB_PASSWORD) export "$key=$value" ;; esac
  done < "$ENV_FILE"
}
