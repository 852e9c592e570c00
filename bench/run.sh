#!/bin/sh
# Runs every benchmark program of a Release build tree, one after the other.
# Each figure is printed as its median with the run's spread beside it; one
# that has an aim is printed with "met" or "missed" beside it, judged from the
# same run. The legend says what each baseline is.
set -eu
build=${1:-build-release}
echo "machine: $(nproc) cores, $(uname -m)"
cat <<'LEGEND'
every figure: MEDIAN (LOW..HIGH), the median of the run's samples and their
  spread, the lowest and highest sample; a ratio's samples are the ratios of
  runs made in turn and paired by turn, a time's the runs themselves. A wide
  spread says the machine was busy; an aim is judged on the median.
baselines (each measured side by side with its figure, in the same run):
  bench_client  baseline: the same exchanges made with raw connect, write, read
                and close in a process of its own, no judging, no bounds;
                bounded: the same plus the system calls of the client's
                bounds and trace line (send timeout, poll, a line on stderr);
                upload round trip: against piserver, a dialogue of a version
                it does not hold (compute request, definition request, pi1.c
                written in three pieces as the client writes it: head, body,
                tail; result; close) over a held version's compute dialogue
                (request, result, close), both on a fresh connection with
                Nagle's algorithm on, as the client's own
  bench_lang    native: each program compiled with cc -O2; lua5.4: the same
                program in Lua 5.4 (only where lua5.4 is installed)
  bench_memory  no baseline: its aims are bounds from piserver's own budgets
                (store, unfinished messages, compilation slots at the peak of
                one compilation, measured first) plus 64 MB
  bench_server  fixed reply: servers of the benchmark's own that read up to
                each request's end tag and answer a fixed result, parsing and
                evaluating nothing: a thread per connection; one epoll event
                loop on one thread; one event loop on each of one thread a
                core, each with its own listener on a shared port;
                piserver, thread per connection: --thread-idle-timeout 0, a
                thread for each connection that ends with it (piserver before
                its threads were kept); piserver, constant: a stored
                definition that returns a constant, so that its ratios to the
                fixed-reply servers are of the serving, not the evaluating
  bench_suite   the whole suite (its nine cases) through pisuite and piclient,
                against piclient fed the same commands directly, each against
                a fresh piserver, in turn; pisuite's overhead is the
                difference of each pair
LEGEND
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo
  echo "== $(basename "$b")"
  "$b"
done
