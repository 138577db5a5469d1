#!/usr/bin/env bash
# Sets up (install, build, the test cluster, template) and runs every test. The tests
# run on a cluster of their own (tools/db.sh --test), never on the user's, whose
# projects they cannot reach.
set -uo pipefail
export NETMODEL_CLUSTER=test
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/tools/setup.sh" || exit 1
status=0
echo "== C++ tests"
(cd "$BUILD" && ctest --output-on-failure 2>&1 | tail -n 15) || status=1
echo "== Python tests (test cluster: port $PG_PORT, $PG_DATA)"
(cd "$BUILD" && $PYTHON -m pytest -q -p no:cacheprovider "$ROOT/tests/py" "$@") || status=1
exit $status
