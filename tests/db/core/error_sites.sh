#!/usr/bin/env bash
# The engine's error texts live in one list and raise sites name codes:
# fails when a raise site gives a bare code number, or when a text of the
# list is written again anywhere else in the sources.
set -euo pipefail
root=${1:?source root}
list="$root/src/db/core/KDXErrorList.h"
mapfile -t sources < <(find "$root/src" "$root/tools" -name '*.cpp' -o -name '*.h' | grep -v '/KDXErrorList.h$')
engine=()
for f in "${sources[@]}"; do case "$f" in "$root"/src/db/*|"$root"/tools/kdx/*) engine+=("$f") ;; esac; done
fail=0
# A code number given as an argument, compared or returned: 10000-10999, 20000-20999, 30000-30999.
if grep -nE '([(,]|==|!=|return|case)[[:space:]]*[123]0[0-9]{3}[[:space:]]*[,);:]' "${engine[@]}" | grep -vE '^[^:]+:[0-9]+:[[:space:]]*//'; then
  echo "error: a raise site above names a bare code number; use its name from KDXErrorList.h" >&2
  fail=1
fi
if grep -nE '\b(KDXRaise|KDXError)\([[:space:]]*-?[0-9]' "${engine[@]}"; then
  echo "error: a raise site above names a bare code number" >&2
  fail=1
fi
# The raise functions take only the code type (raise_by_name proves that a
# number does not compile); a cast to it would undo that, and a hand-made
# exception would carry a code without its listed text.
if grep -nE 'static_cast<KDXNativeErrorCode>|KDXNativeErrorCode[({][[:space:]]*[-0-9]' "${engine[@]}"; then
  echo "error: a code above is made from a number; name it from KDXErrorList.h" >&2
  fail=1
fi
if grep -nE '\bEKDXException[[:space:]]*\(' "${engine[@]}" | grep -vE '^[^:]*/src/db/core/KDXExcept\.(h|cpp):'; then
  echo "error: an exception above is built by hand; raise its code with KDXRaise" >&2
  fail=1
fi
# Comments name errors by name too: a number goes stale when codes move.
if grep -nE '//.*\b[123]0[0-9]{3}\b' "${engine[@]}" | grep -vE '[0-9]{5}-[0-9]{5}'; then
  echo "error: a comment above names an error by number; use its name" >&2
  fail=1
fi
# The tests' comments too, for the numbers that are codes of the list; but
# 10000, the first code, is also the round sum or scale that a test's
# comment speaks of ("10000 at 5 %", "/ 10000").
codes=$(grep -oE '^  X\(kdxErr[A-Za-z0-9]+, [0-9]+' "$list" | sed -E 's/.*, //' | grep -vx 10000 | sort -u | paste -sd'|')
mapfile -t tests < <(find "$root/tests" -name '*.cpp' -o -name '*.h')
if grep -nE "//.*\b($codes)\b" "${tests[@]}"; then
  echo "error: a test's comment above names an error by number; use its name" >&2
  fail=1
fi
# Every text of the list, as a string literal, must appear nowhere else in
# the engine and its tools. The dataset framework (src/platform) has its own
# messages in the platform's wording, some of which the engine's dataset
# errors repeat ("Cannot retrieve record"); the platform cannot use the
# engine's list.
while IFS= read -r text; do
  if grep -nF -- "$text" "${engine[@]}"; then
    echo "error: the text $text of KDXErrorList.h is written again above" >&2
    fail=1
  fi
done < <(grep -oE '^  T\([A-Za-z0-9]+, "([^"\\]|\\.)*"\)' "$list" | sed -E 's/^  T\([A-Za-z0-9]+, //; s/\)$//')
n=$(grep -cE '^  T\(' "$list")
[ "$n" -gt 100 ] || { echo "error: only $n texts found in $list" >&2; fail=1; }
dups=$(grep -oE '^  T\([A-Za-z0-9]+, "([^"\\]|\\.)*"\)' "$list" | sed -E 's/^  T\([A-Za-z0-9]+, //' | sort | uniq -d)
if [ -n "$dups" ]; then echo "error: texts listed twice: $dups" >&2; fail=1; fi
exit $fail
