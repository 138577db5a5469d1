#!/usr/bin/env bash
# Installs what is missing, builds, starts the private database cluster (the user's, or
# the test cluster under NETMODEL_CLUSTER=test) and
# (re)creates the template database "project". Safe to run again.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

PACKAGES=(cmake g++ pybind11-dev libpq-dev postgresql-15 postgresql-15-postgis-3 postgresql-15-pgrouting
          libmetis-dev libpolyclipping-dev libsuitesparse-dev libopenblas0-serial nlohmann-json3-dev python3-pytest googletest libgtest-dev python3-dev)
missing=()
for p in "${PACKAGES[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=; [ "$(id -u)" = 0 ] || SUDO=sudo
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

cmake -S "$ROOT" -B "$BUILD" -DPython3_EXECUTABLE=$PYTHON >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

"$ROOT/tools/db.sh" start
"$ROOT/tools/db.sh" template
