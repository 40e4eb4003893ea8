#!/usr/bin/env bash
# kdx export-sql end to end: every table or the named ones, standard output
# or a file that is replaced only when the script is whole, the engine's
# message and code on failure, and a full disk that leaves no script.
set -u
kdx=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$kdx" create "$dir/a.kdx" --password p >/dev/null || fail "create"
printf 'Code:String(20),Amount:Integer,Nota:Memo\nA,1,hola\n"O'"'"'Brien; x",2,\n' > "$dir/cuentas.csv"
"$kdx" load "$dir/a.kdx" "Mis cuentas" "$dir/cuentas.csv" --create --primary Code --password p >/dev/null || fail "load"
printf 'Id:Integer,select:String(10)\n1,uno\n' > "$dir/otra.csv"
"$kdx" load "$dir/a.kdx" Otra "$dir/otra.csv" --create --password p >/dev/null || fail "load 2"

"$kdx" export-sql "$dir/a.kdx" --data --password p > "$dir/all.sql" || fail "export of every table"
grep -q "^CREATE TABLE 'Mis cuentas' (" "$dir/all.sql" || fail "quoted table name"
grep -q "^CREATE TABLE Otra (" "$dir/all.sql" || fail "second table"
grep -q "^  'select' VARCHAR(10)" "$dir/all.sql" || fail "a keyword as a field name is quoted"
grep -q "^INSERT INTO 'Mis cuentas' values ('O''Brien; x', 2, NULL);" "$dir/all.sql" || fail "quote and semicolon in a value"

"$kdx" export-sql "$dir/a.kdx" Otra --password p > "$dir/otra.sql" || fail "export of one table"
grep -q "Mis cuentas" "$dir/otra.sql" && fail "only the named table"
grep -q "INSERT" "$dir/otra.sql" && fail "no data without --data"

"$kdx" export-sql "$dir/a.kdx" --data --out "$dir/out.sql" --password p || fail "--out"
cmp -s "$dir/all.sql" "$dir/out.sql" || fail "--out writes what standard output gets"

out=$("$kdx" export-sql "$dir/a.kdx" Nada --password p 2>&1) && fail "a missing table accepted"
case "$out" in *"Native error: 30396"*) ;; *) fail "missing table message: $out" ;; esac
out=$("$kdx" export-sql "$dir/a.kdx" --password wrong 2>&1) && fail "wrong password accepted"
case "$out" in *"Native error: 30445"*) ;; *) fail "wrong password message: $out" ;; esac

# The engine's dialect is the default; a server's dialect refuses a value
# it cannot keep, naming the field, unless --inexact asks for the nearest.
"$kdx" export-sql "$dir/a.kdx" --data --dialect kdx --password p > "$dir/kdx.sql" || fail "--dialect kdx"
cmp -s "$dir/all.sql" "$dir/kdx.sql" || fail "--dialect kdx writes the default script"
"$kdx" export-sql "$dir/a.kdx" --dialect oracle --password p >/dev/null 2>&1
[ $? = 2 ] || fail "an unknown dialect is a usage error"
printf 'Id:INTEGER,Ext:EXTENDED\n1,0.1\n' > "$dir/ext.csv"
"$kdx" load "$dir/a.kdx" Inexacto "$dir/ext.csv" --create --password p >/dev/null || fail "load 4"
for d in sqlite postgresql; do
  out=$("$kdx" export-sql "$dir/a.kdx" Inexacto --dialect $d --data --password p 2>&1 >/dev/null) &&
    fail "$d: an EXTENDED that no double holds was written"
  case "$out" in *"field 'Ext', record #1: the EXTENDED value 0.1 "*"Native error: 30950"*) ;;
    *) fail "$d refusal: $out" ;; esac
  "$kdx" export-sql "$dir/a.kdx" Inexacto --dialect $d --data --inexact --password p >"$dir/near.sql" 2>"$dir/near.log" ||
    fail "$d --inexact: $(cat "$dir/near.log")"
  grep -q "(1, 0.1)" "$dir/near.sql" || fail "$d --inexact writes the nearest double"
  grep -q "field 'Ext', record #1" "$dir/near.log" || fail "$d --inexact names what it rounded"
done

# A disk that fills up: the old script stays, no temporary file is left.
mkdir "$dir/full"
echo "old script" > "$dir/full/out.sql"
for i in $(seq 1 2000); do echo "R$i,$i,una nota algo larga para llenar el guion $i"; done > "$dir/many.csv"
sed -i '1i Code:String(20),Amount:Integer,Nota:Memo' "$dir/many.csv"
"$kdx" load "$dir/a.kdx" Muchas "$dir/many.csv" --create --password p >/dev/null 2>&1 || fail "load 3"
# Ignored, the signal of an oversized file turns into a failed write (EFBIG).
out=$(trap '' XFSZ; ulimit -f 16; "$kdx" export-sql "$dir/a.kdx" Muchas --data --out "$dir/full/out.sql" --password p 2>&1 >/dev/null) \
  && fail "a full disk reported as success"
case "$out" in *"Native error: 30940"*) ;; *) fail "full disk message: $out" ;; esac
[ "$(cat "$dir/full/out.sql")" = "old script" ] || fail "the old script was touched"
[ "$(ls -A "$dir/full")" = "out.sql" ] || fail "a temporary file was left: $(ls -A "$dir/full")"
echo "kdx export-sql: ok"
