#!/usr/bin/env bash
# Builds the .deb from the finished build, installs it into a scratch root
# with its own dpkg database, and runs the installed programs and manual
# pages from there.
set -euo pipefail
src="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

deb="$("$src/scripts/package" --build-dir "$build" --out "$work")"
[ -f "$deb" ] || fail "no package at '$deb'"

root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
force=(--force-depends)
[ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
dpkg --root="$root" "${force[@]}" --log=/dev/null -i "$deb" >/dev/null

dpkg --root="$root" -s tavrin | grep -q '^Status: install ok installed' || fail "not installed"
for p in /usr/bin/tavrin /usr/bin/tavrin-server /usr/share/man/man1/tavrin.1.gz \
  /usr/share/man/man1/tavrin-server.1.gz; do
  dpkg --root="$root" -L tavrin | grep -qx "$p" || fail "$p is not in the package"
done

got="$("$root/usr/bin/tavrin" version)"
[ "$got" = "tavrin v2.1" ] || fail "tavrin version said '$got'"
"$root/usr/bin/tavrin-server" --help | grep -q 'release publish' || fail "tavrin-server --help"

if command -v man >/dev/null && man -l /dev/null >/dev/null 2>&1; then
  page="$(MANWIDTH=100 MAN_KEEP_FORMATTING= man -l "$root/usr/share/man/man1/tavrin.1.gz" 2>/dev/null | sed 's/.\x08//g')"
else
  page="$(zcat "$root/usr/share/man/man1/tavrin.1.gz")"
fi
for want in COMMANDS ENVIRONMENT FILES TAVRIN_API XDG_CONFIG_HOME config.json history sessions \
  autoUpdate; do
  grep -q "$want" <<<"$page" || fail "the tavrin manual page doesn't mention $want"
done
zcat "$root/usr/share/man/man1/tavrin-server.1.gz" | grep -q 'release keygen' ||
  fail "the tavrin-server manual page doesn't mention release keygen"
echo "1 passed, 0 failed"
