#!/usr/bin/env bash
# Sets up and runs the main job on the private database.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$ROOT/tools/setup.sh"
cd "$BUILD"
exec $PYTHON "$ROOT/tools/main_job.py" "$@"
