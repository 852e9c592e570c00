# Sourced by the scripts that start piserver (examples/run.sh,
# tools/installed-check.sh): the shell reader of its port. Once it listens,
# piserver writes one line on standard output, "listening on HOST:PORT"
# (HOST in dotted form, PORT decimal from 0 to 65535 without a leading
# zero); only the first line counts, and only when it is of that form. The
# rule is the one of the C++ reader, common/include/common/listening.h;
# tests/common/listening_test.cc runs both on one table of lines.

# listening_port FILE: the port named by the first line of FILE, or nothing.
listening_port() {
  lp_digits=$(sed -n '1s/^listening on [0-9.][0-9.]*:\([0-9][0-9]*\)$/\1/p' "$1")
  case $lp_digits in
    0 | [1-9] | [1-9][0-9] | [1-9][0-9][0-9] | [1-9][0-9][0-9][0-9] | [1-9][0-9][0-9][0-9][0-9])
      if [ "$lp_digits" -le 65535 ]; then
        echo "$lp_digits"
      fi
      ;;
  esac
}

# wait_listening_port FILE PID: waits for the server PID to name its port
# in FILE, 5 seconds at most, and prints the port. Status 1 when the server
# ends first or the time runs out.
wait_listening_port() {
  lp_tries=0
  while :; do
    lp_port=$(listening_port "$1")
    if [ -n "$lp_port" ]; then
      echo "$lp_port"
      return 0
    fi
    if ! kill -0 "$2" 2>/dev/null || [ "$lp_tries" -ge 50 ]; then
      return 1
    fi
    lp_tries=$((lp_tries + 1))
    sleep 0.1
  done
}
