#!/bin/sh
# Runs the client against our own server: starts piserver on a free loopback
# port, runs piclient from functions/ (where pi0.c and pi1.c live) with this
# script's standard input, and stops the server when the client ends. The
# server's log, each line with its UTC time, goes to <build>/piserver.log. The
# exit status is the client's.
set -eu
given=${1:-build}
build=$(cd "$given" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
out="$build/piserver.out"
log="$build/piserver.log"
: >"$out"

"$build/piserver" --port 0 --log-time >"$out" 2>"$log" </dev/null &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM

# The server names its port on its first line; wait for it, 5 seconds at
# most (tools/listening-port.sh).
. "$root/tools/listening-port.sh"
port=$(wait_listening_port "$out" "$server") || {
  echo "piserver did not start; see $given/piserver.log" >&2
  exit 1
}

# The log's path as it was given (build/ from make), not this machine's.
echo "piserver listening on 127.0.0.1:$port (log: $given/piserver.log)" >&2
cd "$root/functions"
status=0
"$build/piclient" 127.0.0.1 "$port" || status=$?
exit "$status"
