# Shared settings of the tooling scripts (sourced, not run).
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# NETMODEL_TAG gives a developer a build tree, cluster and settings file of their own
# (with NETMODEL_PGPORT for its port), so that several can work side by side.
TAG=${NETMODEL_TAG:+-$NETMODEL_TAG}
BUILD=${NETMODEL_BUILD:-$ROOT/build$TAG}
PG_BIN=/usr/lib/postgresql/15/bin
PG_ROLE=netmodel
ENV_FILE=${NETMODEL_ENV_FILE:-$ROOT/.env$TAG}
# The port: NETMODEL_PGPORT, else the one the settings file already names (a
# checkout set up on another port keeps it), else the default.
if [ -n "${NETMODEL_PGPORT:-}" ]; then
  PG_PORT=$NETMODEL_PGPORT
elif [ -s "$ENV_FILE" ] && grep -qx 'DB_PORT=[0-9][0-9]*' "$ENV_FILE"; then
  PG_PORT=$(sed -n 's/^DB_PORT=\([0-9][0-9]*\)$/\1/p' "$ENV_FILE" | head -n 1)
else
  PG_PORT=54329
fi
PYTHON=/usr/bin/python3
# The cluster runs as an unprivileged user: as root that is the postgres user of the
# server package, whose data folder must be reachable whatever the checkout's rights.
if [ "$(id -u)" = 0 ]; then
  PG_USER=postgres
  PG_DATA=${NETMODEL_PGDATA:-/var/lib/postgresql/netmodel-$(printf %s "$ROOT" | md5sum | cut -c1-10)$TAG}
else
  PG_USER=$(id -un)
  PG_DATA=${NETMODEL_PGDATA:-$ROOT/.pgdata$TAG}
fi
PG_SOCK=$PG_DATA/run

as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u "$PG_USER" -- "$@"; else "$@"; fi
}
