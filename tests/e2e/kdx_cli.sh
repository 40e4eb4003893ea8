#!/usr/bin/env bash
# The kdx tool end to end: create, info, check, a wrong password, a damaged
# page, and a compression round trip; every step checks its exit code.
set -u
kdx=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$kdx" create "$dir/a.kdx" --password secreto >/dev/null || fail "create"
"$kdx" info "$dir/a.kdx" --password secreto --json > "$dir/info.json" || fail "info"
grep -q '"algorithm": "Rijndael_128"' "$dir/info.json" || fail "default cipher with a password"
grep -q '"pageSize": 4096' "$dir/info.json" || fail "default page size"
grep -q '"sessionSlots": 500' "$dir/info.json" || fail "default connections"
"$kdx" check "$dir/a.kdx" --password secreto >/dev/null || fail "check of a new file"

out=$("$kdx" check "$dir/a.kdx" --password wrong 2>&1) && fail "wrong password accepted"
case "$out" in *"incorrect password - Native error: 30445"*) ;; *) fail "wrong password message: $out" ;; esac

# Flip one byte inside the last used page (4: the header region is 380
# bytes, pages 4096): check must report it and fail.
printf '\xff' | dd of="$dir/a.kdx" bs=1 seek=$((380 + 4 * 4096 + 200)) conv=notrunc status=none
"$kdx" check "$dir/a.kdx" --password secreto >/dev/null 2>&1 && fail "damaged page not reported"

"$kdx" create "$dir/b.kdx" --cipher Blowfish --password x --page-size 8192 --extent 16 --max-connections 20 >/dev/null || fail "create with options"
"$kdx" info "$dir/b.kdx" --password x --json | grep -q '"pageSize": 8192' || fail "page size option"

head -c 200000 /dev/urandom > "$dir/in"
printf 'Pagaré número uno. %.0s' $(seq 1 3000) >> "$dir/in"
for alg in zlib bzip ppm; do
  "$kdx" compress --algorithm $alg --mode 5 "$dir/in" "$dir/$alg" >/dev/null 2>&1 || fail "compress $alg"
  "$kdx" decompress --algorithm $alg --size $(stat -c %s "$dir/in") "$dir/$alg" "$dir/$alg.out" >/dev/null 2>&1 || fail "decompress $alg"
  cmp -s "$dir/in" "$dir/$alg.out" || fail "round trip $alg"
done
echo "kdx end to end: ok"
