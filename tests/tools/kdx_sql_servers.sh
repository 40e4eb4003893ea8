#!/usr/bin/env bash
# kdx export-sql --dialect sqlite|postgresql, proven on the real servers: a
# table of every field type (extremes, nulls, accents, BLOBs of several
# sizes) and the demo ledger are loaded into sqlite3 and into a PostgreSQL
# server started here (its own folder and socket, run as an unprivileged
# user, stopped at the end whatever happens), read back as CSV and
# compared value by value with kdx dump --csv.
set -u
kdx=$1
helper=$2
dir=$(mktemp -d)
pgdir=""
pgbin=""
as_pg=()
stop_server() {
  if [ -n "$pgdir" ] && [ -f "$pgdir/data/postmaster.pid" ]; then
    "${as_pg[@]}" "$pgbin/pg_ctl" -D "$pgdir/data" -m immediate -w -t 300 stop >/dev/null 2>&1
  fi
  [ -n "$pgdir" ] && rm -rf "$pgdir"
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 1' INT TERM
fail() {
  echo "FAIL: $*"
  [ -n "$pgdir" ] && [ -f "$pgdir/server.log" ] && tail -n 20 "$pgdir/server.log"
  exit 1
}

command -v sqlite3 >/dev/null || fail "sqlite3 is missing (scripts/install-deps installs it)"
for d in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
  if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then pgbin=$d; break; fi
done
[ -n "$pgbin" ] || fail "the PostgreSQL server is missing (scripts/install-deps installs it)"
psql_bin=$pgbin/psql
[ -x "$psql_bin" ] || psql_bin=$(command -v psql) || fail "psql is missing"

# ---- The table of every type ---------------------------------------------------------------
# Every field quoted but nulls, so that an empty string stays one.
python3 - "$dir/types.csv" <<'EOF' || fail "the fixture"
import base64, sys
def b64(data): return base64.b64encode(data).decode()
def blob(n): return bytes((i * 7 + i // 251) % 256 for i in range(n))
# The last key is the largest an AUTOINC holds: no numbering goes on after it.
header = ["Id:AUTOINC", "Sh:SHORTINT", "Sm:SMALLINT", "Año \"fiscal\":INTEGER", "Big:LARGEINT", "By:BYTE",
          "Wo:WORD", "Ca:CARDINAL", "Si:SINGLE", "Do:FLOAT", "Ex:EXTENDED", "Cu:CURRENCY", "select:BOOLEAN",
          "Da:DATE", "Ti:TIME", "Dt:DATETIME", "Ts:TIMESTAMP", "Nombre largo:STRING(40)", "Ch:CHAR(10)",
          "Ws:WIDESTRING(20)", "Wc:WIDECHAR(5)", "Me:MEMO", "Fm:FORMATTEDMEMO", "Wm:WIDEMEMO", "Bl:BLOB",
          "Gr:GRAPHIC", "By8:BYTES(8)", "Gu:GUID"]
rows = [
  ["1", "-128", "-32768", "-2147483648", "-9223372036854775808", "0", "0", "0", "3.4028235e+38",
   "1.7976931348623157e+308", "0.5", "-900719925474.0991", "true", "0001-01-01", "00:00:00.000",
   "0001-01-01 00:00:00.000", "1899-12-30 00:00:00.000", "Peña ñ É € Œ ™ ¿¡", "áéíóú", "日本語 ✓ 𝄞",
   "Ωß", "Línea 1\r\nLínea 2\n'citada' \"doble\" \\ -- ; /* */", "{\\rtf1\\ansi Hola}", "Ünïcödé 中文 𝄞\n",
   b64(b""), b64(blob(1)), b64(bytes([0, 39, 92, 34, 10, 13, 255, 128])), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"],
  ["2", "127", "32767", "2147483647", "9223372036854775807", "255", "65535", "4294967295", "-1.1754944e-38",
   "5e-324", "-3.25", "900719925474.0991", "false", "9999-12-31", "23:59:59.999", "9999-12-31 23:59:59.999",
   "2024-02-29 12:00:00.001", "O'Brien; DROP TABLE x; --", "'", "'\"", "\\", "", "", "",
   b64(bytes(range(256)) * 3), b64(blob(70000)), b64(bytes(8)), ""],
  ["3", "0", "0", "0", "0", "1", "1", "1", "0.1", "0.1", "1099511627776", "0", "", "2024-02-29", "12:34:56.780",
   "2000-01-01 00:00:00.000", "", "", "", "", "", "", "", "", b64(blob(300000)), "", "", ""],
  ["4", "", "", "", "", "", "", "", "inf", "-inf", "0.000244140625", "-0.0001", "", "", "", "", "", "", "",
   "", "", "", "", "", "", "", "", ""],
  ["2147483647", "", "", "", "", "", "", "", "1e-45", "inf", "", "12.5", "", "", "", "", "", "", "", "", "", "", "",
   "", "", "", "", ""],
]
def cell(v, null_when_empty):
    if v == "" and null_when_empty: return ""
    return '"' + v.replace('"', '""') + '"'
with open(sys.argv[1], "w", encoding="utf-8", newline="") as f:
    f.write(",".join(cell(h, False) for h in header) + "\r\n")
    for r in rows:
        # In the last three rows an empty field is null; in the first two an empty string.
        f.write(",".join(cell(v, rows.index(r) >= 2 or i < 17) for i, v in enumerate(r)) + "\r\n")
EOF
"$kdx" create "$dir/types.kdx" --password p >/dev/null || fail "create"
"$kdx" load "$dir/types.kdx" "Todos los tipos" "$dir/types.csv" --create --primary Id --password p >/dev/null ||
  fail "load of the fixture"
# NaN and negative zero, which PostgreSQL keeps and SQLite cannot.
printf 'Id:INTEGER,Si:SINGLE,Do:FLOAT\n1,nan,-0\n2,-0,nan\n3,-inf,1e-300\n' >"$dir/special.csv"
"$kdx" load "$dir/types.kdx" Especiales "$dir/special.csv" --create --password p >/dev/null || fail "load of specials"
"$kdx" dump "$dir/types.kdx" Especiales --csv --types --password p >"$dir/dump5.csv" || fail "dump of specials"
"$helper" demo-ledger "$dir/ledger" || fail "the demo ledger"
lp=51370319
sources=("$dir/types.kdx|p|Todos los tipos" "$dir/ledger/Kavel.kdx|$lp|Agente" "$dir/ledger/VivIv.kdx|$lp|Clientes"
         "$dir/ledger/SFX4.kdx|$lp|Prestamos")
n=0
for s in "${sources[@]}"; do
  IFS='|' read -r file pw table <<<"$s"
  n=$((n + 1))
  "$kdx" dump "$file" "$table" --csv --types --password "$pw" >"$dir/dump$n.csv" || fail "dump of $table"
  [ "$(wc -l <"$dir/dump$n.csv")" -gt 2 ] || fail "no records in $table"
done

# ---- SQLite ----------------------------------------------------------------------------------
sqlite() { sqlite3 -bail -init /dev/null "$@" 2>&1; }
n=0
for s in "${sources[@]}"; do
  IFS='|' read -r file pw table <<<"$s"
  n=$((n + 1))
  "$kdx" export-sql "$file" "$table" --dialect sqlite --data --password "$pw" >"$dir/s$n.sql" ||
    fail "sqlite export of $table"
  out=$(sqlite "$dir/ledger.sqlite" <"$dir/s$n.sql") || fail "sqlite3 refused the script of $table: $out"
  select=$("$helper" select sqlite "$dir/dump$n.csv" "$table") || fail "select"
  sqlite -csv "$dir/ledger.sqlite" "$select" >"$dir/s$n.csv" || fail "sqlite3 read of $table: $(cat "$dir/s$n.csv")"
  "$helper" compare sqlite "$dir/dump$n.csv" "$dir/s$n.csv" || fail "sqlite round trip of $table"
done
# Several tables go in one transaction; what SQLite cannot keep is named,
# and with --inexact written as the nearest value.
out=$("$kdx" export-sql "$dir/types.kdx" "Todos los tipos" Especiales --dialect sqlite --data --password p 2>&1 \
  >/dev/null) && fail "NaN written for sqlite"
case "$out" in *"field 'Si', record #1: SQLite has no NaN"*"Native error: 30950"*) ;; *) fail "NaN refusal: $out" ;; esac
"$kdx" export-sql "$dir/types.kdx" "Todos los tipos" Especiales --dialect sqlite --data --inexact --password p \
  >"$dir/two.sql" 2>"$dir/two.log" || fail "sqlite --inexact export: $(cat "$dir/two.log")"
[ "$(grep -c '^BEGIN;$' "$dir/two.sql")" = 1 ] && [ "$(grep -c '^COMMIT;$' "$dir/two.sql")" = 1 ] ||
  fail "two tables, not one transaction"
[ "$(grep -c "Table 'Especiales'" "$dir/two.log")" = 4 ] || fail "--inexact names each value: $(cat "$dir/two.log")"
out=$(sqlite "$dir/two.sqlite" <"$dir/two.sql") || fail "sqlite3 refused two tables: $out"
[ "$(sqlite "$dir/two.sqlite" 'SELECT count(*) FROM "Especiales" WHERE "Do" IS NULL')" = 1 ] ||
  fail "the NaN is not the nearest value, NULL"
# Loaded twice, the script replaces the table rather than failing or doubling it.
sqlite "$dir/ledger.sqlite" <"$dir/s1.sql" >/dev/null || fail "a second load into sqlite"
sqlite -csv "$dir/ledger.sqlite" "$("$helper" select sqlite "$dir/dump1.csv" "Todos los tipos")" >"$dir/again.csv"
"$helper" compare sqlite "$dir/dump1.csv" "$dir/again.csv" >/dev/null || fail "sqlite after a second load"
# The key numbering goes on after the highest key.
next=$(sqlite "$dir/ledger.sqlite" "INSERT INTO \"Agente\" (\"Nombre\") VALUES ('Nueva'); SELECT (SELECT \"Key\" FROM \"Agente\" WHERE \"Nombre\" = 'Nueva') - (SELECT max(\"Key\") FROM \"Agente\" WHERE \"Nombre\" <> 'Nueva');")
[ "$next" = 1 ] || fail "sqlite numbers a new agent $next after the highest key, not 1"

# ---- PostgreSQL ----------------------------------------------------------------------------
# The server refuses to run as root: the suite does, so it runs as nobody
# in a folder of its own, reachable only through the socket there.
pgdir=$(mktemp -d /tmp/kdx-pg.XXXXXX)
if [ "$(id -u)" = 0 ]; then
  chown "$(id -u nobody):$(id -g nobody)" "$pgdir" || fail "chown"
  as_pg=(setpriv "--reuid=$(id -u nobody)" "--regid=$(id -g nobody)" --clear-groups --)
fi
(cd "$pgdir" && "${as_pg[@]}" env HOME="$pgdir" "$pgbin/initdb" -D "$pgdir/data" -U kavel -A trust -E UTF8 \
  --locale=C --no-sync >"$pgdir/initdb.log" 2>&1) || fail "initdb: $(tail -n 5 "$pgdir/initdb.log")"
# pg_ctl -w waits until the server takes connections, within the bound.
(cd "$pgdir" && "${as_pg[@]}" env HOME="$pgdir" "$pgbin/pg_ctl" -D "$pgdir/data" -l "$pgdir/server.log" -w -t 300 \
  -o "-k $pgdir -c listen_addresses='' -c fsync=off" start >/dev/null) || fail "the server did not start"
"$pgbin/pg_isready" -h "$pgdir" -U kavel -d postgres -t 300 >/dev/null || fail "the server takes no connections"
pg() { "$psql_bin" -X -q -v ON_ERROR_STOP=1 -h "$pgdir" -U kavel "$@" 2>&1; }
pg -d postgres -c "CREATE DATABASE roundtrip" >/dev/null || fail "CREATE DATABASE"
n=0
for s in "${sources[@]}"; do
  IFS='|' read -r file pw table <<<"$s"
  n=$((n + 1))
  if [ "$n" = 1 ]; then
    "$kdx" export-sql "$file" "$table" --dialect postgresql --data --password "$pw" >"$dir/p$n.sql" ||
      fail "postgresql export of $table"
    out=$(pg -d roundtrip -f "$dir/p$n.sql") || fail "psql refused the script of $table: $out"
  else
    # As a user types it: every table of the file, straight into psql.
    out=$("$kdx" export-sql "$file" --dialect postgresql --data --password "$pw" | pg -d roundtrip) ||
      fail "psql refused the script of $file: $out"
    [ -z "$out" ] || fail "psql said something loading $file: $out"
  fi
  select=$("$helper" select postgresql "$dir/dump$n.csv" "$table") || fail "select"
  # COPY tells an empty text from a null; psql's own CSV does not.
  pg -d roundtrip -c "COPY ($select) TO STDOUT WITH (FORMAT csv)" >"$dir/p$n.csv" ||
    fail "psql read of $table: $(cat "$dir/p$n.csv")"
  "$helper" compare postgresql "$dir/dump$n.csv" "$dir/p$n.csv" || fail "postgresql round trip of $table"
done
# What PostgreSQL keeps and SQLite cannot: NaN and negative zero.
out=$("$kdx" export-sql "$dir/types.kdx" Especiales --dialect postgresql --data --password p | pg -d roundtrip) ||
  fail "psql refused the specials: $out"
pg -d roundtrip -c "COPY ($("$helper" select postgresql "$dir/dump5.csv" Especiales)) TO STDOUT WITH (FORMAT csv)" \
  >"$dir/p5.csv" || fail "psql read of the specials"
"$helper" compare postgresql "$dir/dump5.csv" "$dir/p5.csv" || fail "postgresql round trip of NaN and negative zero"
pg -d roundtrip -f "$dir/p1.sql" >/dev/null || fail "a second load into postgresql"
pg -d roundtrip -c "COPY ($("$helper" select postgresql "$dir/dump1.csv" "Todos los tipos")) TO STDOUT WITH (FORMAT csv)" \
  >"$dir/again.csv"
"$helper" compare postgresql "$dir/dump1.csv" "$dir/again.csv" >/dev/null || fail "postgresql after a second load"
for t in Agente:Key Clientes:Id; do
  next=$(pg -d roundtrip -t -A -c "SELECT max(\"${t#*:}\") FROM \"${t%%:*}\"" -c \
    "INSERT INTO \"${t%%:*}\" (\"Nombre\") VALUES ('Nueva') RETURNING \"${t#*:}\"" | tr '\n' ' ')
  set -- $next
  [ "$#" = 2 ] && [ "$2" = $(($1 + 1)) ] || fail "postgresql numbers a new record of ${t%%:*} '$next'"
done
# A failing script leaves nothing half loaded, read as a user reads it: psql
# goes on after the error, but the transaction is one and is not committed.
sed 's/^COMMIT;$/SELECT 1 \/ 0;\nCOMMIT;/' "$dir/p1.sql" | sed 's/"Todos los tipos"/"Otros"/g' >"$dir/broken.sql"
grep -q '^SELECT 1 / 0;$' "$dir/broken.sql" || fail "the broken script"
"$psql_bin" -X -q -h "$pgdir" -U kavel -d roundtrip -f "$dir/broken.sql" >/dev/null 2>&1
[ "$(pg -d roundtrip -t -A -c "SELECT count(*) FROM pg_tables WHERE tablename = 'Otros'")" = 0 ] ||
  fail "a failing script left its table behind in postgresql"
sed 's/^COMMIT;$/INSERT INTO "Nowhere" VALUES (1);\nCOMMIT;/' "$dir/s1.sql" | sed 's/"Todos los tipos"/"Otros"/g' \
  >"$dir/broken.sql"
grep -q '^INSERT INTO "Nowhere"' "$dir/broken.sql" || fail "the broken sqlite script"
sqlite "$dir/ledger.sqlite" <"$dir/broken.sql" >/dev/null && fail "sqlite3 -bail reported a failing script as loaded"
[ "$(sqlite "$dir/ledger.sqlite" "SELECT count(*) FROM sqlite_master WHERE name = 'Otros'")" = 0 ] ||
  fail "a failing script left its table behind in sqlite"

echo "kdx sql servers: ok"
