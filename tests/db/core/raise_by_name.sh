#!/usr/bin/env bash
# The engine raises an error by its name only: a bare code number, a
# ternary between two numbers or arithmetic on a name must not compile,
# because each can name a code whose text was never meant for the site.
# Each snippet below must fail for exactly that reason (an int where the
# code type is wanted), and the same snippet raising by name must compile,
# so a broken include path cannot pass for a refusal.
set -euo pipefail
cxx=${1:?compiler}
root=${2:?source root}
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

compile() {  # file -> compiler output, status in $status
  status=0
  out=$("$cxx" -std=c++20 -fsyntax-only -I"$root/src" "$1" 2>&1) || status=$?
}

snippet() {  # name body
  printf '#include "db/core/KDXExcept.h"\nusing namespace kdx;\nvoid Site(bool b, int op) {\n  (void)b; (void)op;\n  %s;\n}\n' "$2" >"$work/$1.cpp"
}

fail=0
snippet named 'if (b) KDXRaise(b ? kdxErrCannotUnlockRecord : kdxErrCannotUnlockTable); throw KDXError(kdxErrIndexNotFound2, {1})'
compile "$work/named.cpp"
if [ "$status" -ne 0 ]; then
  echo "error: raising by name does not compile:" >&2; echo "$out" >&2; fail=1
fi

while IFS='|' read -r name body; do
  snippet "$name" "$body"
  compile "$work/$name.cpp"
  if [ "$status" -eq 0 ]; then
    echo "error: $name compiles: $body" >&2; fail=1
  elif ! grep -qE "$work/$name.cpp:5:.*(invalid conversion|cannot convert) from '(int|int32_t \{aka int\})' to 'kdx::KDXNativeErrorCode'" <<<"$out"; then
    echo "error: $name fails for another reason:" >&2; echo "$out" >&2; fail=1
  fi
done <<'CASES'
bare_number|KDXRaise(20204)
bare_number_with_args|KDXRaise(30319, {"PK"})
bare_number_with_text|KDXRaise(20204, KDXText::CannotUnlockTable)
ternary_of_numbers|KDXRaise(b ? 20206 : 20204)
arithmetic_on_a_name|KDXRaise(kdxErrNonNumericArgumentNumericOperatorInArithmetic + op)
error_object|throw KDXError(20018)
CASES
exit $fail
