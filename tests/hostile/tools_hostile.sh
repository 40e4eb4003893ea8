#!/usr/bin/env bash
# kdx and ppv on hostile or mistaken input: each case once destroyed data,
# wrote invalid output or named the wrong cause.
set -u
kdx=$1
ppv=$2
dir=$(mktemp -d)
trap '[ -n "${holder:-}" ] && kill "$holder" 2>/dev/null; rm -rf "$dir"' EXIT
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

# Damage is never reported as success. Plain file, 4096-byte pages after a
# 380-byte header region; the system directory is page 2.
"$kdx" create "$dir/d.kdx" >/dev/null || fail "create d"
cp "$dir/d.kdx" "$dir/v.kdx"
dd if=/dev/zero of="$dir/d.kdx" bs=1 seek=$((380 + 2 * 4096)) count=4096 conv=notrunc status=none
out=$("$kdx" info "$dir/d.kdx" 2>&1) && fail "info of a zeroed system directory succeeded: $out"
case "$out" in *"damage"*"Expecting type 4, but found 0"*) ;; *) fail "info of a zeroed directory: $out" ;; esac
out=$("$kdx" check "$dir/d.kdx" 2>&1) && fail "check of a zeroed system directory succeeded: $out"
case "$out" in *"page 2: damage: "*) ;; *) fail "check of a zeroed directory: $out" ;; esac
case "$out" in *"page 2: unused space"*) fail "page 2 reported as unused and as damaged: $out" ;; esac
for v in '\x00\x00\x00\x00\x00\x00\xf8\x7f' '\x00\x00\x00\x00\x00\x00\x00\x40'; do  # NaN, 2.0
  cp "$dir/v.kdx" "$dir/w.kdx"
  printf "$v" | dd of="$dir/w.kdx" bs=1 seek=18 conv=notrunc status=none
  out=$("$kdx" check "$dir/w.kdx" 2>&1) && fail "check passed an unsupported version: $out"
  case "$out" in *"is not a supported version"*"needs a repair"*) ;; *) fail "unsupported version: $out" ;; esac
done

# Decompressing to too small a size is refused, as zlib and bzip2 refuse it.
printf 'Pagaré número %s. ' $(seq 1 500) > "$dir/plain"
n=$(stat -c %s "$dir/plain")
for alg in zlib bzip ppm; do
  "$kdx" compress "$dir/plain" "$dir/c.$alg" --algorithm $alg --mode 5 || fail "compress $alg"
  "$kdx" decompress "$dir/c.$alg" "$dir/back" --algorithm $alg --size "$n" || fail "decompress $alg"
  cmp -s "$dir/plain" "$dir/back" || fail "$alg round trip"
  out=$("$kdx" decompress "$dir/c.$alg" "$dir/short.$alg" --algorithm $alg --size $((n - 1)) 2>&1) \
    && fail "$alg decompressed into one byte too few"
  case "$out" in *"data longer than the expected $((n - 1)) bytes"*) ;; *) fail "$alg too small: $out" ;; esac
  [ -e "$dir/short.$alg" ] && fail "$alg left a truncated file"
done
out=$("$kdx" decompress "$dir/c.ppm" "$dir/back" --algorithm ppm --size 0 2>&1) && fail "ppm without a size"
case "$out" in *"ppm needs --size N"*) ;; *) fail "ppm without a size: $out" ;; esac

# Locks another process keeps: a wait says what it waits for, and the
# share-mode gate is not waited on forever. (A POSIX lock from python
# conflicts with the engine's open-file-description locks.)
hold() {  # hold FILE OFFSET: lock one byte, say so, keep it until killed
  python3 -c 'import fcntl,signal,sys
f=open(sys.argv[1],"r+b"); fcntl.lockf(f, fcntl.LOCK_EX, 1, int(sys.argv[2])); print("held", flush=True); signal.pause()' "$@" &
}
"$kdx" create "$dir/l.kdx" >/dev/null || fail "create l"
# The header lock byte: 76-byte header, 280-byte crypto header, then the
# locked bytes, of which the header's is the fifth. The holder lets it go
# only once check says it waits, however slow the machine.
hold "$dir/l.kdx" 360 > "$dir/held"; holder=$!
while [ ! -s "$dir/held" ]; do sleep 0.05; done
"$kdx" check "$dir/l.kdx" > /dev/null 2> "$dir/wait.err" & checker=$!
waiting="kdx: waiting for another process to release the database header lock (up to 90 s)"
until grep -qF "$waiting" "$dir/wait.err"; do
  kill -0 $checker 2>/dev/null || break
  sleep 0.05
done
kill $holder; wait $holder 2>/dev/null
wait $checker || fail "check after the header lock was released: $(cat "$dir/wait.err")"
grep -qF "$waiting" "$dir/wait.err" || fail "a long lock wait said nothing: $(cat "$dir/wait.err")"
hold "$dir/l.kdx" $((1 << 62)) > "$dir/held2"; holder=$!  # killed once info gave up
while [ ! -s "$dir/held2" ]; do sleep 0.05; done
out=$("$kdx" info "$dir/l.kdx" 2>&1) && fail "info went on while another process held the share-mode gate"
kill $holder 2>/dev/null; wait $holder 2>/dev/null
case "$out" in *"the database is in use by another process"*) ;; *) fail "held gate: $out" ;; esac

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
