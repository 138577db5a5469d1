#!/usr/bin/env bash
# Sets up (install, build, private cluster, template) and runs every test.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/tools/setup.sh" || exit 1
status=0
echo "== C++ tests"
(cd "$BUILD" && ctest --output-on-failure 2>&1 | tail -n 15) || status=1
echo "== Python tests"
(cd "$BUILD" && $PYTHON -m pytest -q -p no:cacheprovider "$ROOT/tests/py" "$@") || status=1
exit $status
