#!/usr/bin/env bash
# ppv's printing and export commands end to end: a 12-page sample out as
# PDF, as TIFF and through a private cupsd's cups-pdf queue; with no print
# server the print command says so; pack refuses what no document saves.
set -u
ppv=$1
cupsd=$2
dir=$(mktemp -d)
# The queue's filters run as lp and read the job through this folder.
chmod 755 "$dir"
cleanup() { "$cupsd" stop "$dir/cups" >/dev/null 2>&1; rm -rf "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export QT_QPA_PLATFORM=offscreen

"$ppv" sample "$dir/s.ppv" --pages 12 2>/dev/null || fail "sample"

"$ppv" pdf "$dir/s.ppv" "$dir/s.pdf" 2>/dev/null || fail "pdf"
pdfinfo "$dir/s.pdf" | grep -q "^Pages: *12$" || fail "pdf pages: $(pdfinfo "$dir/s.pdf")"
pdftotext -f 7 -l 7 "$dir/s.pdf" - | grep -q "Número 7" || fail "page 7's text in the PDF"

"$ppv" tiff "$dir/s.ppv" "$dir/s.tif" --dpi 30 2>/dev/null || fail "tiff"
[ "$(tiffinfo "$dir/s.tif" 2>/dev/null | grep -c 'TIFF Directory')" = 12 ] || fail "tiff frames"
"$ppv" tiff "$dir/s.ppv" "$dir/x.tif" --dpi 5000 2>/dev/null && fail "tiff at 5000 dpi accepted"

# Export errors name the file and leave nothing behind.
msg=$("$ppv" pdf "$dir/s.ppv" "$dir/missing/s.pdf" 2>&1) && fail "pdf into a missing folder"
echo "$msg" | grep -q "$dir/missing/s.pdf" || fail "error without the file name: $msg"

# No print server at all: nothing is installed, the command says so.
msg=$(CUPS_SERVER="$dir/dead.sock" "$ppv" print "$dir/s.ppv" 2>&1) && fail "printed without a server"
echo "$msg" | grep -q "No printer is installed" || fail "no-printer message: $msg"

"$cupsd" start "$dir/cups" >/dev/null 2>&1 || fail "private cupsd"
export CUPS_SERVER="$dir/cups/cups.sock"
title="kavel_ppv_$$_$RANDOM"
cp "$dir/s.ppv" "$dir/$title.ppv"
out=$("$ppv" print "$dir/$title.ppv" --printer PDF 2>/dev/null) || fail "print"
job=$(echo "$out" | sed -n 's/^job \([0-9]*\) on PDF$/\1/p')
[ -n "$job" ] || fail "no job id in: $out"
outdir=$(sed -n 's/^Out //p' /etc/cups/cups-pdf.conf | sed "s|\${HOME}|$HOME|; s|\${USER}|$(id -un)|")
for _ in $(seq 1 150); do
  ls "$outdir/$title"* >/dev/null 2>&1 && lpstat -W completed | grep -q "PDF-$job " && break
  sleep 0.2
done
printed=$(ls "$outdir/$title"* 2>/dev/null | head -1)
[ -n "$printed" ] || fail "no PDF from the queue"
pages=$(pdfinfo "$printed" | sed -n 's/^Pages: *//p')
rm -f "$outdir/$title"*
[ "$pages" = 12 ] || fail "printed $pages pages"
"$ppv" print "$dir/s.ppv" --printer NoSuchQueue >/dev/null 2>&1 && fail "printed on a queue that does not exist"

# pack: a paper type whose size disagrees, landscape with portrait sizes,
# and a metafile whose header miscounts its records.
"$ppv" emf "$dir/s.ppv" --page 1 "$dir/p1.emf" 2>/dev/null || fail "emf"
"$ppv" pack "$dir/r.ppv" --paper 8 --width 21590 --height 27940 "$dir/p1.emf" 2>/dev/null && fail "A4 with Letter's size packed"
"$ppv" pack "$dir/r.ppv" --landscape "$dir/p1.emf" 2>/dev/null && fail "landscape with portrait sizes packed"
"$ppv" pack "$dir/r.ppv" --landscape --width 29700 --height 21000 "$dir/p1.emf" 2>/dev/null || fail "landscape A4 refused"
cp "$dir/p1.emf" "$dir/bad.emf"
printf '\x07\x00\x00\x00' | dd of="$dir/bad.emf" bs=1 seek=52 conv=notrunc 2>/dev/null
msg=$("$ppv" pack "$dir/r2.ppv" "$dir/bad.emf" 2>&1) && fail "miscounted metafile packed"
echo "$msg" | grep -q "header counts 7 records" || fail "record count message: $msg"
[ -e "$dir/r2.ppv" ] && fail "a refused pack left a file"
echo "ppv print end to end: ok"
