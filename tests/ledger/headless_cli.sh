#!/usr/bin/env bash
# kavel's commands without a window, as a lender's scripts run them: on a
# ledger with a loan at 0 % and an undated one, options in both orders, and
# from a copy of the program without its picture. They must never wait on a
# dialog: every run here ends by itself (the timeout only catches a hang).
set -u
kavel=$1
kdx=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export QT_QPA_PLATFORM=offscreen
# Qt's own start-up warning would mix with what kavel says on stderr.
mkdir -m 700 "$dir/run"
export XDG_RUNTIME_DIR="$dir/run"
# Fails the test when a run outlives the timeout: it hung on something.
run() {
  timeout 120 "$@"
  local status=$?
  [ $status = 124 ] && fail "hung: $*"
  return $status
}

"$kavel" --create-ledger "$dir/l" --demo >/dev/null || fail "create the demo ledger"
# Client 4 gets a second loan at 0 %, client 3 a second one without a start date.
printf 'Id,FechaInicial,Capital,Interes\n4,2026-10-01,9000,0\n3,,7000,2\n' > "$dir/loans.csv"
"$kdx" load "$dir/l/SFX4.kdx" Prestamos "$dir/loans.csv" --password 51370319 >/dev/null 2>&1 || fail "add the loans"

# A copy of the program with nothing beside it: no Kavel.bmp, no Image2.png.
mkdir "$dir/bare"
cp "$kavel" "$dir/bare/kavel"
bare="$dir/bare/kavel"

for prog in "$kavel" "$bare"; do
  for order in "--list-loans --data $dir/l" "--data $dir/l --list-loans"; do
    # shellcheck disable=SC2086
    run "$prog" $order >"$dir/out" 2>"$dir/err"
    status=$?
    [ $status = 1 ] || fail "$prog $order: status $status, a loan's figures fail"
    [ "$(wc -l <"$dir/out")" = 7 ] || fail "$prog $order: seven loans: $(cat "$dir/out") $(cat "$dir/err")"
    grep -q "^4	2	Óscar Muñoz	.*	01/10/2026	9000	0	(Invalid floating point operation)$" "$dir/out" ||
      fail "$prog $order: the 0 % loan is not marked: $(cat "$dir/out")"
    grep -q "^1	1	Ana Núñez	María Zarvi	15/01/2026	10000	5	1128$" "$dir/out" || fail "first loan: $(cat "$dir/out")"
    grep -q "^3	2	Elena Díaz	.*		7000	2	" "$dir/out" || fail "the undated loan: $(cat "$dir/out")"
    [ "$(cat "$dir/err")" = "kavel: client 4, loan 2: Invalid floating point operation" ] ||
      fail "$prog $order: stderr: $(cat "$dir/err")"
  done
done

# The notes of the 0 % loan and of the undated one: the reason, status 1, no file.
for args in "--notes 4:2 --pdf $dir/z.pdf --data $dir/l" "--data $dir/l --pdf $dir/z.pdf --notes 4:2"; do
  # shellcheck disable=SC2086
  msg=$(run "$kavel" $args 2>&1)
  status=$?
  [ $status = 1 ] || fail "$args: status $status"
  [ "$msg" = "kavel: Invalid floating point operation" ] || fail "$args: $msg"
  [ -e "$dir/z.pdf" ] && fail "$args: a PDF for a loan without figures"
done
msg=$(run "$kavel" --data "$dir/l" --notes 3:2 --pdf "$dir/u.pdf" 2>&1)
[ $? = 1 ] || fail "an undated loan's notes"
[ "$msg" = "kavel: '' is not a valid date" ] || fail "undated: $msg"
[ -e "$dir/u.pdf" ] && fail "a PDF for an undated loan"

# A good loan in both orders; from the copy without its picture the notes
# name the file that is missing.
run "$kavel" --data "$dir/l" --ppv "$dir/a.ppv" --notes 1 >/dev/null 2>&1 || fail "notes, --data first"
run "$kavel" --notes 1 --ppv "$dir/b.ppv" --data "$dir/l" >/dev/null 2>&1 || fail "notes, --data last"
[ -s "$dir/a.ppv" ] && [ -s "$dir/b.ppv" ] || fail "no page file"
msg=$(run "$bare" --data "$dir/l" --notes 1 --ppv "$dir/c.ppv" 2>&1)
[ $? = 1 ] || fail "notes without the picture"
echo "$msg" | grep -qF "$dir/bare/Kavel.bmp" || fail "the missing picture is not named: $msg"
[ -e "$dir/c.ppv" ] && fail "notes written without their picture"

# Anything else is a usage error, with the usage.
msg=$(run "$kavel" --data "$dir/l" --list-loans --bogus 2>&1)
[ $? = 2 ] || fail "an unknown option"
echo "$msg" | grep -q "unknown option --bogus" || fail "usage message: $msg"
echo "$msg" | grep -q "^usage: kavel" || fail "no usage: $msg"

echo "kavel headless: ok"
