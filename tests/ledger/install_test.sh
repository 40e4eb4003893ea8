#!/usr/bin/env bash
# scripts/install into a scratch prefix whose path has a blank: the menu entry
# validates, starts the installed program through its quoted path, the
# program finds its folder through the bin/ link, and --uninstall removes
# every file it put there.
set -euo pipefail
root=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/my apps"
fail() { echo "FAIL: $*" >&2; exit 1; }

bash "$root/scripts/install" --prefix "$prefix" --from "$build" >/dev/null
desktop="$prefix/share/applications/kavel.desktop"
for f in "$prefix/lib/kavel/kavel" "$prefix/lib/kavel/libpagepdf.so" "$prefix/lib/kavel/kdx" \
         "$prefix/share/icons/hicolor/scalable/apps/kavel.svg" "$desktop"; do
  [ -f "$f" ] || fail "missing $f"
done
desktop-file-validate "$desktop" || fail "the menu entry does not validate"

# The Exec line, unquoted as a launcher does, runs the installed program.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
eval "set -- $exec_line"
[ "$1" = "$prefix/bin/kavel" ] || fail "Exec names '$1'"
out=$("$1" --installment 10000 5) || fail "the installed program did not run"
[ "$out" = $'1128\n13536\n3536' ] || fail "installed program printed '$out'"
rc=0
"$prefix/bin/kdx" >/dev/null 2>&1 || rc=$?
[ "$rc" -ne 126 ] && [ "$rc" -ne 127 ] || fail "kdx does not start ($rc)"

# Installing again replaces the program folder whole, leaving no staging folder.
bash "$root/scripts/install" --prefix "$prefix" --from "$build" >/dev/null
leftovers=$(find "$prefix/lib" -maxdepth 1 -name '.kavel.*' -o -maxdepth 1 -name 'kavel.old')
[ -z "$leftovers" ] || fail "left behind: $leftovers"

bash "$root/scripts/install" --prefix "$prefix" --uninstall >/dev/null
# The desktop's own menu cache stays (it describes whatever else is there).
remaining=$(find "$prefix" \( -type f -o -type l \) ! -name mimeinfo.cache)
[ -z "$remaining" ] || fail "uninstall left: $remaining"
echo "install test passed"
