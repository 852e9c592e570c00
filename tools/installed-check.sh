#!/bin/sh
# Checks an installed tree: given the folder an install put under its prefix
# (DESTDIR/PREFIX, or the /usr of an unpacked .deb) and the prefix it was
# built for (PREFIX, /usr; by default the folder itself), it checks that the
# programs are there and stripped, that the man pages, completions,
# definitions and documents are there, that pisuite's man page names the
# installed definitions folder, that the installed completion offers the
# installed programs' options, that the installed piserver tells its version,
# and that a whole client session run from the installed definitions folder
# against the installed piserver gives exactly the expected output, and that
# the installed pisuite runs the whole suite and writes a JUnit report.
# Every wait is bounded; the status is 0 only when everything holds.
set -eu
prefix=$(cd "$1" && pwd)
built_for=${2:-$prefix}
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
server=
trap 'if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi; rm -rf "$scratch"' EXIT

fail() {
  echo "installed-check: $*" >&2
  exit 1
}

for file in bin/piclient bin/piserver bin/pisuite share/man/man1/piclient.1.gz \
            share/man/man1/piserver.1.gz share/man/man1/pisuite.1.gz \
            share/piclient/pi0.c share/piclient/pi1.c share/doc/piclient/README.md \
            share/doc/piclient/copyright share/bash-completion/completions/piclient \
            share/bash-completion/completions/piserver share/bash-completion/completions/pisuite; do
  [ -f "$prefix/$file" ] || fail "missing $file"
done
for program in piclient piserver pisuite; do
  if readelf -S "$prefix/bin/$program" | grep -q -e '\.symtab' -e '\.debug_info'; then
    fail "bin/$program is not stripped"
  fi
done
cmp -s "$prefix/share/piclient/pi1.c" "$root/functions/pi1.c" || fail "share/piclient/pi1.c differs"
gzip -dc "$prefix/share/man/man1/pisuite.1.gz" | grep -q "^\.IR $built_for/share/piclient ;" ||
  fail "pisuite.1 does not name $built_for/share/piclient as the definitions folder"

# The installed completion, sourced as bash-completion sources it, offers
# what the installed programs' help lists.
if command -v bash >/dev/null 2>&1; then
  for words in "piserver --po=--port" "pisuite --defi=--definitions"; do
    program=${words%% *}
    word=${words#* }
    word=${word%%=*}
    got=$(bash --norc --noprofile -c '. "$1" && COMP_WORDS=("$2" "$3") && COMP_CWORD=1 &&
      _pi_complete "$2" "$3" "$2" && echo "${COMPREPLY[*]}"' bash \
      "$prefix/share/bash-completion/completions/$program" "$prefix/bin/$program" "$word")
    [ "$got" = "${words#*=}" ] || fail "the completion of '$program $word' gave '$got'"
  done
fi

version=$("$prefix/bin/piserver" --version)
case "$version" in
  "piserver "[0-9]*) ;;
  *) fail "piserver --version said '$version'" ;;
esac

"$prefix/bin/piserver" --port 0 --log-time >"$scratch/server.out" 2>"$scratch/server.log" </dev/null &
server=$!
. "$root/tools/listening-port.sh"
port=$(wait_listening_port "$scratch/server.out" "$server") ||
  fail "the installed piserver did not start: $(cat "$scratch/server.log")"

status=0
(cd "$prefix/share/piclient" &&
  timeout 60 "$prefix/bin/piclient" 127.0.0.1 "$port" <"$root/examples/full-suite.txt" \
    >"$scratch/client.out" 2>"$scratch/client.err") || status=$?
[ "$status" -eq 0 ] || fail "the installed piclient ended with status $status: $(cat "$scratch/client.err")"
cmp -s "$scratch/client.out" "$root/tests/e2e/full-suite.stdout" ||
  fail "the client's standard output differs: $(diff "$root/tests/e2e/full-suite.stdout" "$scratch/client.out")"
cmp -s "$scratch/client.err" "$root/tests/e2e/full-suite.stderr" ||
  fail "the client's standard error differs: $(diff "$root/tests/e2e/full-suite.stderr" "$scratch/client.err")"
# The installed pisuite, with the installed client and server beside it, runs
# the whole suite from the installed definitions and writes a JUnit report
# (with libxml2, which it loads for that alone).
timeout 120 "$prefix/bin/pisuite" --reference --definitions "$prefix/share/piclient" \
  --junit "$scratch/report.xml" >"$scratch/suite.out" 2>&1 ||
  fail "the installed pisuite --reference failed: $(cat "$scratch/suite.out")"
grep -q '<testsuite name="pisuite"' "$scratch/report.xml" ||
  fail "the installed pisuite wrote no JUnit report: $(cat "$scratch/suite.out")"
echo "installed-check: $version, an installed client session in $prefix and the installed pisuite: every verdict VALID"
