# Shared settings of the tooling scripts (sourced, not run).
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${NETMODEL_BUILD:-$ROOT/build}
PG_BIN=/usr/lib/postgresql/15/bin
PG_PORT=${NETMODEL_PGPORT:-54329}
PG_ROLE=netmodel
ENV_FILE=$ROOT/.env
PYTHON=/usr/bin/python3
# The cluster runs as an unprivileged user: as root that is the postgres user of the
# server package, whose data folder must be reachable whatever the checkout's rights.
if [ "$(id -u)" = 0 ]; then
  PG_USER=postgres
  PG_DATA=${NETMODEL_PGDATA:-/var/lib/postgresql/netmodel-$(printf %s "$ROOT" | md5sum | cut -c1-10)}
else
  PG_USER=$(id -un)
  PG_DATA=${NETMODEL_PGDATA:-$ROOT/.pgdata}
fi
PG_SOCK=$PG_DATA/run

as_pg() {
  if [ "$(id -u)" = 0 ]; then runuser -u "$PG_USER" -- "$@"; else "$@"; fi
}
