#!/bin/sh
# Runs every benchmark program of a Release build tree, one after the other.
# A figure that has an aim is printed with "met" or "missed" beside it,
# judged from the same run; the legend says what each baseline is.
set -eu
build=${1:-build-release}
echo "machine: $(nproc) cores, $(uname -m)"
cat <<'LEGEND'
baselines (each measured side by side with its figure, in the same run):
  bench_client  baseline: the same exchanges made with raw connect, write, read
                and close in a process of its own, no judging, no bounds;
                bounded: the same plus the system calls of the client's
                bounds and trace line (send timeout, poll, a line on stderr)
  bench_lang    native: pi1.c compiled with cc -O2; lua5.4: the same midpoint
                rule in Lua 5.4 (only where lua5.4 is installed)
  bench_memory  no baseline: its aims are bounds from piserver's own budgets
                (store, unfinished messages, compilation slots at the peak of
                one compilation, measured first) plus 64 MB
  bench_server  baseline/s: a fixed-reply server of the benchmark's own, one
                thread per connection, which reads up to each request's end
                tag and answers a fixed result, parsing and evaluating nothing;
                per-conn/s: piserver --thread-idle-timeout 0, a thread for
                each connection that ends with it (piserver before its
                threads were kept); constant/s: piserver with a definition
                that returns a constant, so its ratio is the cost of
                everything but the evaluation
LEGEND
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo
  echo "== $(basename "$b")"
  "$b"
done
