#!/usr/bin/env bash
# Installs what is missing, builds the host program and runs it: it starts
# the RCS service, prints each status callback as a JSON line, and stops.
# The library's stop ends the host process with exit status 255: that is the
# normal end of a run, and this script reports it as success.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset normal >/dev/null
cmake --build --preset normal --target vanrich-cli -j"$(nproc)"
set +e
build/normal/tools/vanrich-cli/vanrich-cli --run-for "${RUN_FOR:-1}" "$@"
status=$?
set -e
if [ "$status" -eq 255 ]; then
  echo "vanrich-cli stopped normally (exit status 255)"
  exit 0
fi
echo "vanrich-cli ended with exit status $status" >&2
exit "$status"
