#!/bin/sh
# Runs every benchmark program of a Release build tree, one after the other.
set -eu
build=${1:-build-release}
echo "machine: $(nproc) cores, $(uname -m)"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo
  echo "== $(basename "$b")"
  "$b"
done
