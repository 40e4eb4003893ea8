#!/usr/bin/env bash
# kdx and ppv on hostile or mistaken input: each case once destroyed data,
# wrote invalid output or named the wrong cause.
set -u
kdx=$1
ppv=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export QT_QPA_PLATFORM=offscreen

# kdx create never replaces a file unless asked to.
printf 'notas del cliente\n' > "$dir/notes.txt"
out=$("$kdx" create "$dir/notes.txt" 2>&1) && fail "create over a text file succeeded"
case "$out" in *"already exists"*"--force"*) ;; *) fail "create over a file: $out" ;; esac
[ "$(cat "$dir/notes.txt")" = "notas del cliente" ] || fail "the text file was changed"
"$kdx" create "$dir/a.kdx" >/dev/null || fail "create"
cp "$dir/a.kdx" "$dir/a.copy"
"$kdx" create "$dir/a.kdx" --page-size 8192 >/dev/null 2>&1 && fail "create over a database succeeded"
cmp -s "$dir/a.kdx" "$dir/a.copy" || fail "the database was changed"
"$kdx" create "$dir/a.kdx" --page-size 8192 --force >/dev/null || fail "create --force"
"$kdx" info "$dir/a.kdx" --json | grep -q '"pageSize": 8192' || fail "--force did not replace"

# kdx info --json is valid JSON: a UTF-8 name keeps its characters, and a
# version that is not a number is null.
"$kdx" create "$dir/año.kdx" >/dev/null || fail "create with a UTF-8 name"
"$kdx" info "$dir/año.kdx" --json > "$dir/info.json" || fail "info of a UTF-8 name"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["file"].endswith("año.kdx"), d["file"]' \
  "$dir/info.json" || fail "file name in JSON: $(head -2 "$dir/info.json")"
# The version is the double at bytes 18..25 of the header; a quiet NaN.
printf '\x00\x00\x00\x00\x00\x00\xf8\x7f' | dd of="$dir/año.kdx" bs=1 seek=18 conv=notrunc status=none
"$kdx" info "$dir/año.kdx" --json > "$dir/nan.json" || fail "info of a NaN version"
python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); assert d["header"]["version"] is None' "$dir/nan.json" \
  || fail "NaN version in JSON: $(grep version "$dir/nan.json")"

# ppv names the real cause.
"$ppv" sample "$dir/s.ppv" --pages 1 || fail "sample"
out=$("$ppv" pack "$dir/out.ppv" "$dir" 2>&1) && fail "pack of a folder succeeded"
case "$out" in *"is a folder"*) ;; *) fail "pack of a folder: $out" ;; esac
[ -e "$dir/out.ppv" ] && fail "pack of a folder left a file"
out=$("$ppv" pack "$dir/out.ppv" --width 99999999999 "$dir/none.emf" 2>&1) && fail "huge width accepted"
case "$out" in *"--width is out of range"*) ;; *) fail "huge width: $out" ;; esac
out=$("$ppv" render "$dir/s.ppv" --page 1 --dpi 2400 "$dir/s.png" 2>&1) && fail "2400 dpi on A4 accepted"
case "$out" in *"--dpi 2400 is too large for a 210 x 297 mm page: at most "*" dpi"*) ;; *) fail "2400 dpi: $out" ;; esac
[ -e "$dir/s.png" ] && fail "a refused render left a file"
echo "tools hostile: ok"
