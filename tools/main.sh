#!/usr/bin/env bash
# Sets up and runs the main job on the user's cluster (never the test cluster).
# Usage: main.sh [model file] [project name]; the model path is taken relative
# to the folder the command is run in.
set -euo pipefail
unset NETMODEL_CLUSTER
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ $# -ge 1 ]; then
  if [ ! -f "$1" ]; then
    echo "main.sh: no model file \"$1\" (in $(pwd))" >&2
    exit 2
  fi
  model=$(realpath -- "$1")
  shift
  set -- "$model" "$@"
fi
"$ROOT/tools/setup.sh"
cd "$BUILD"
export_settings
exec $PYTHON "$ROOT/tools/main_job.py" "$@"
