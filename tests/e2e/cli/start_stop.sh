#!/usr/bin/env bash
# The host program starts the service, hears its status and stops; the stop
# ends the process with status 255.
set -u
cli=$1
out=$("$cli" --run-for 0.3 2>/dev/null)
status=$?
echo "$out"
[ "$status" -eq 255 ] || { echo "exit status $status, expected 255"; exit 1; }
echo "$out" | grep -q '"event":"started"' || { echo "no started line"; exit 1; }
echo "$out" | grep -q '"event":"status"' || { echo "no status line"; exit 1; }
echo "$out" | grep -qE '"event":"stopping","status":[13]' || { echo "service not started at stop"; exit 1; }
