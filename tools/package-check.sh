#!/bin/sh
# Checks the Debian package of a build folder (`make package`): its control
# fields and the form of its description, then its content unpacked with
# dpkg-deb -x into a scratch root in that folder (nothing is installed on
# the system), run with tools/installed-check.sh.
set -eu
build=${1:-build-package}
here=$(dirname "$0")
deb=$(ls -t "$build"/piclient_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "package-check: no piclient_*.deb in $build" >&2; exit 1; }

for field in Package Version Maintainer Section Description Depends; do
  value=$(dpkg-deb -f "$deb" "$field")
  [ -n "$value" ] || { echo "package-check: $deb has no $field" >&2; exit 1; }
done
case "$(dpkg-deb -f "$deb" Depends)" in
  *libc6*) ;;
  *) echo "package-check: Depends lacks libc6: $(dpkg-deb -f "$deb" Depends)" >&2; exit 1 ;;
esac
# pisuite loads libxml2 only for a JUnit report, so the package names it itself.
case "$(dpkg-deb -f "$deb" Depends)" in
  libxml2* | *" libxml2"*) ;;
  *) echo "package-check: Depends lacks libxml2: $(dpkg-deb -f "$deb" Depends)" >&2; exit 1 ;;
esac

# Description: a synopsis, then a long description naming the three
# programs, every line of it led by one blank (" ." for an empty line).
description=$(dpkg-deb -f "$deb" Description)
synopsis=$(printf '%s\n' "$description" | head -n 1)
case "$synopsis" in
  "" | " "*) echo "package-check: the synopsis is '$synopsis'" >&2; exit 1 ;;
esac
[ "${#synopsis}" -le 80 ] || { echo "package-check: the synopsis is longer than 80: $synopsis" >&2; exit 1; }
long=$(printf '%s\n' "$description" | tail -n +2)
[ -n "$long" ] || { echo "package-check: no long description" >&2; exit 1; }
if printf '%s\n' "$long" | grep -v -e '^ [^ ]' -e '^ \.$' >/dev/null; then
  echo "package-check: a line of the long description is not led by one blank:" >&2
  printf '%s\n' "$long" | grep -v -e '^ [^ ]' -e '^ \.$' >&2
  exit 1
fi
for program in piclient piserver pisuite; do
  printf '%s\n' "$long" | grep -q "\<$program\>" ||
    { echo "package-check: the long description does not name $program" >&2; exit 1; }
done

unpacked="$build/package-root"
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
echo "package-check: $(basename "$deb"): $(dpkg-deb -f "$deb" Package Version Section Depends | tr '\n' ' ')"
sh "$here/installed-check.sh" "$unpacked/usr" /usr
