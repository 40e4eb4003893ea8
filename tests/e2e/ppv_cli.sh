#!/usr/bin/env bash
# The ppv tool end to end: a sample document, its pages out as EMF and PNG,
# packed back into a page file that reads the same; errors exit non-zero.
set -u
ppv=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export QT_QPA_PLATFORM=offscreen

"$ppv" sample "$dir/s.ppv" --pages 3 2>/dev/null || fail "sample"
"$ppv" info "$dir/s.ppv" > "$dir/info.txt" 2>/dev/null || fail "info"
grep -qi "pages.*3\|3 pages" "$dir/info.txt" || fail "page count in: $(cat "$dir/info.txt")"
for n in 1 2 3; do
  "$ppv" emf "$dir/s.ppv" --page $n "$dir/p$n.emf" 2>/dev/null || fail "emf $n"
done
"$ppv" render "$dir/s.ppv" --page 2 --dpi 50 "$dir/p2.png" 2>/dev/null || fail "render"
head -c 8 "$dir/p2.png" | od -An -c | grep -q "P   N   G" || fail "render wrote no PNG"
"$ppv" pack "$dir/r.ppv" "$dir/p1.emf" "$dir/p2.emf" "$dir/p3.emf" 2>/dev/null || fail "pack"
for n in 1 2 3; do
  "$ppv" emf "$dir/r.ppv" --page $n "$dir/r$n.emf" 2>/dev/null || fail "emf of repacked page $n"
  cmp -s "$dir/p$n.emf" "$dir/r$n.emf" || fail "page $n changed through pack"
done
"$ppv" emf "$dir/s.ppv" --page 9 "$dir/x.emf" 2>/dev/null && fail "page out of range accepted"
head -c 100 "$dir/s.ppv" > "$dir/cut.ppv"
"$ppv" info "$dir/cut.ppv" >/dev/null 2>&1 && fail "truncated page file accepted"
echo "ppv end to end: ok"
