#!/bin/sh
# Makes sure that the Debian packages named as arguments are installed.
# Missing ones are installed with apt-get when run as root (apt-get update
# first, and only when something is missing); otherwise the exact command
# that installs them is printed and the status is 1. All its lines go to
# standard error. Without dpkg-query (not Debian), it says so and goes on.
set -eu

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "deps: no dpkg-query, so the packages are not checked; this needs: $*" >&2
  exit 0
fi

missing=
for package in "$@"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null) || status=
  if [ "$status" != installed ]; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "deps: missing Debian packages:$missing" >&2
  echo "deps: install them with" >&2
  echo "sudo apt-get install$missing" >&2
  exit 1
fi

echo "deps: installing the missing Debian packages:$missing" >&2
export DEBIAN_FRONTEND=noninteractive
# $missing is a list of words on purpose.
# shellcheck disable=SC2086
if ! apt-get update >&2 || ! apt-get install -y --no-install-recommends $missing >&2; then
  echo "deps: apt-get could not install:$missing" >&2
  exit 1
fi
