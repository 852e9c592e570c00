#!/bin/sh
# Checks the Debian package of a build folder (`make package`): its control
# fields, then its content unpacked with dpkg-deb -x into a scratch root in
# that folder (nothing is installed on the system), run with
# tools/installed-check.sh.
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

unpacked="$build/package-root"
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
echo "package-check: $(basename "$deb"): $(dpkg-deb -f "$deb" Package Version Section Depends | tr '\n' ' ')"
sh "$here/installed-check.sh" "$unpacked/usr"
