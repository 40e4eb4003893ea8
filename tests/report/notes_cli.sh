#!/usr/bin/env bash
# kavel's headless report end to end: the loan list, the 14 pages of a loan
# as PDF read back with pdftotext, the other outputs, errors that name the
# file and leave nothing behind, and a print job through a private cupsd.
set -u
kavel=$1
cupsd=$2
# The database tool, to look into the ledger files.
kdx=$3
dir=$(mktemp -d)
chmod 755 "$dir"
cleanup() { "$cupsd" stop "$dir/cups" >/dev/null 2>&1; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export QT_QPA_PLATFORM=offscreen
# A demo ledger where the program looks by default (the user's data folder),
# and a second one named with --data.
export XDG_DATA_HOME="$dir/xdg"
"$kavel" --create-ledger --demo >/dev/null || fail "create the demo ledger"
[ -f "$XDG_DATA_HOME/kavel/Kavel.kdx" ] || fail "the demo ledger is not in XDG_DATA_HOME"
"$kavel" --create-ledger "$dir/other" --demo >/dev/null || fail "create a ledger with a folder"
"$kavel" --list-loans --data "$dir/other" >/dev/null 2>&1 || fail "list-loans --data"
msg=$("$kavel" --list-loans --data "$dir/none" 2>&1) && fail "a folder without a ledger"
# The keys tie the three files together: each client's Key is its agent's,
# each loan's Id its client's; and the files open with the ledger's password only.
clients=$("$kdx" dump "$dir/other/VivIv.kdx" Clientes --csv --password 51370319 2>&1) || fail "kdx dump: $clients"
[ "$(echo "$clients" | cut -d, -f1,2 | tr -d '\r' | tr '\n' ' ')" = "Key,Id 1,1 1,2 2,3 2,4 " ] || fail "client keys: $clients"
loans=$("$kdx" dump "$dir/other/SFX4.kdx" Prestamos --csv --password 51370319 2>&1) || fail "kdx dump: $loans"
[ "$(echo "$loans" | cut -d, -f1 | tr -d '\r' | tr '\n' ' ')" = "Id 1 1 2 3 4 " ] || fail "loan ids: $loans"
"$kdx" dump "$dir/other/Kavel.kdx" Agente --password 12345678 >/dev/null 2>&1 && fail "opened with another password"
echo "$msg" | grep -q "create-ledger" || fail "no hint to make a ledger: $msg"

list=$("$kavel" --list-loans 2>/dev/null) || fail "list-loans"
[ "$(echo "$list" | wc -l)" = 5 ] || fail "five demo loans: $list"
echo "$list" | grep -q "^1	1	Ana Núñez	María Zarvi	15/01/2026	10000	5	1128$" || fail "first loan line: $list"

"$kavel" --notes 1 --pdf "$dir/n.pdf" >/dev/null 2>&1 || fail "notes to PDF"
pdfinfo "$dir/n.pdf" | grep -q "^Pages: *14$" || fail "pages: $(pdfinfo "$dir/n.pdf")"
for n in $(seq 1 12); do
  month=$(( (n % 12) + 1 )); year=$(( n == 12 ? 2027 : 2026 ))
  due=$(printf "15/%02d/%d" "$month" "$year")
  text=$(pdftotext -f "$n" -l "$n" "$dir/n.pdf" -)
  for want in "Pagaré Número: $n/12" "la suma cierta de \$1128 PESOS 00/MN." "en un solo contado, el $due" \
              "Yo, Ana Núñez" "a la orden de María Zarvi"; do
    echo "$text" | grep -qF "$want" || fail "page $n lacks '$want'"
  done
done
pdfimages -list -f 13 -l 13 "$dir/n.pdf" | grep -q " image " || fail "no picture on page 13"
[ -z "$(pdftotext -f 13 -l 13 "$dir/n.pdf" - | tr -d '[:space:]\f')" ] || fail "text on the picture page"
pdftotext -f 14 -l 14 "$dir/n.pdf" - | grep -q "Condiciones generales de los pagar" || fail "rich text on page 14"

# The second loan of the first client, and the other outputs.
"$kavel" --notes 1:2 --ppv "$dir/n.ppv" >/dev/null 2>&1 || fail "notes to ppv"
"$kavel" --notes 1:2 --tiff "$dir/n.tif" >/dev/null 2>&1 || fail "notes to TIFF"
[ "$(tiffinfo "$dir/n.tif" 2>/dev/null | grep -c 'TIFF Directory')" = 14 ] || fail "tiff frames"

# A rich-text file named on the command line replaces the one beside the program.
printf '{\\rtf1\\ansi Texto propio del prestamista\\par}' > "$dir/own.rtf"
"$kavel" --notes 3 --pdf "$dir/own.pdf" "$dir/own.rtf" >/dev/null 2>&1 || fail "own rich text"
pdftotext -f 14 -l 14 "$dir/own.pdf" - | grep -q "Texto propio del prestamista" || fail "own rich text on page 14"

# Errors: exit status 1, the reason on stderr, nothing written.
msg=$("$kavel" --notes 1 --pdf "$dir/missing/n.pdf" 2>&1) && fail "PDF into a missing folder"
echo "$msg" | grep -q "$dir/missing/n.pdf" || fail "error without the file name: $msg"
[ -z "$(ls -A "$dir" | grep -v -e '^n\.' -e '^own' -e '^other$' -e '^xdg$')" ] || fail "left behind: $(ls -A "$dir")"
msg=$("$kavel" --notes 9 --pdf "$dir/x.pdf" 2>&1) && fail "a client without loans"
echo "$msg" | grep -q "client 9 has no loan number 1" || fail "no-loan message: $msg"
[ -e "$dir/x.pdf" ] && fail "a PDF for a loan that does not exist"
"$kavel" --notes 1 >/dev/null 2>&1; [ $? = 2 ] || fail "no output accepted"
"$kavel" --notes x --pdf "$dir/x.pdf" >/dev/null 2>&1; [ $? = 2 ] || fail "client id x accepted"

# Printing: no server means no printer; a private cupsd's cups-pdf queue prints 14 pages.
msg=$(CUPS_SERVER="$dir/dead.sock" "$kavel" --notes 1 --print 2>&1) && fail "printed without a server"
echo "$msg" | grep -q "no printer is installed" || fail "no-printer message: $msg"
"$cupsd" start "$dir/cups" >/dev/null 2>&1 || fail "private cupsd"
export CUPS_SERVER="$dir/cups/cups.sock"
outdir=$(sed -n 's/^Out //p' /etc/cups/cups-pdf.conf | sed "s|\${HOME}|$HOME|; s|\${USER}|$(id -un)|")
touch "$dir/before"
"$kavel" --notes 1 --print PDF >/dev/null 2>&1 || fail "print"
# The job's PDF is complete once the queue has no job left.
printed=""
for _ in $(seq 1 150); do
  printed=$(find "$outdir" -maxdepth 1 -name '*Sample*Print*.pdf' -newer "$dir/before" 2>/dev/null | head -1)
  if [ -n "$printed" ] && [ -z "$(lpstat -W not-completed 2>/dev/null)" ]; then break; fi
  sleep 0.2
done
[ -n "$printed" ] || fail "no PDF from the queue"
pages=$(pdfinfo "$printed" | sed -n 's/^Pages: *//p')
rm -f "$printed"
[ "$pages" = 14 ] || fail "printed $pages pages"
"$kavel" --notes 1 --print NoSuchQueue >/dev/null 2>&1 && fail "printed on a queue that does not exist"

echo "kavel notes end to end: ok"
