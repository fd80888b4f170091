#!/usr/bin/env bash
# The exported C interface is visible in the shared library's dynamic table.
set -u
lib=$1
shift
missing=0
syms=$(nm -D --defined-only "$lib" | awk '{print $3}')
for f in "$@"; do
  grep -qx "$f" <<<"$syms" || { echo "not exported: $f"; missing=1; }
done
exit $missing
