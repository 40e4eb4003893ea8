#!/usr/bin/env bash
# scripts/error-texts-once finds a text written twice in each form the code
# raises with, and passes a tree where each text is written once.
set -euo pipefail
script=${1:?scripts/error-texts-once}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/src/a" "$tree/tools/b"

cat >"$tree/src/a/one.cpp" <<'CPP'
// throw E("a text only in a comment");
#define MORE(T)          \
  T(Spread,              \
    "a listed text on "  \
    "two lines %1")
[[noreturn]] void Refuse(int column, const std::string& why);
void f() {
  Refuse(1, "refused by a noreturn function");
  throw E("raised plainly twice");
  Error("Field '" + name + "' is shaped twice");
  Error(
      "spread over "
      "two lines");
  throw E(std::string("wrapped in a call") + detail);
  throw E(tr("translated twice").toStdString());
  const std::string held = "held in a variable";
  KDXRaise(kdxErrSome, {name, "a detail given twice"});
  Error(cond ? "the first branch" : "the second branch");
  throw E("a text only once");
}
CPP
cat >"$tree/tools/b/two.cpp" <<'CPP'
#define TEXTS(T) T(Listed, "listed and raised %1")
void g() {
  throw E("a text only in a comment");
  throw X{"raised plainly twice"};
  Refuse(2, "refused by a noreturn function");
  DatabaseError("Field '" + other.Name() + "' is shaped twice", Name());
  Error("spread over two lines");
  RaiseIt("wrapped in a call");
  throw E(tr("translated twice"));
  Fail("held in a variable");
  KDXError(kdxErrOther, {std::string("a detail given twice")});
  throw E("listed and raised " + value);
  throw E("a listed text on two lines " + value);
  throw E("the second branch");
  throw E("another text only once");
}
CPP

fail=0
out=$(python3 "$script" "$tree" 5 2>&1) && { echo "a tree with repeats passed" >&2; fail=1; }
for text in "raised plainly twice" "refused by a noreturn function" "Field '...' is shaped twice" \
  "spread over two lines" "wrapped in a call" "translated twice" "held in a variable" "a detail given twice" \
  "listed and raised ..." "the second branch" "a listed text on two lines ..."; do
  grep -qF "\"$text\" is written at 2 sites" <<<"$out" || { echo "not found written twice: $text" >&2; fail=1; }
done
for text in "a text only once" "another text only once" "a text only in a comment"; do
  if grep -qF "\"$text\"" <<<"$out"; then echo "reported though written once: $text" >&2; fail=1; fi
done

# Each text once: the tree passes.
sed -i 's/twice/once here/g; s/by a noreturn/by the noreturn/; s/"held in a variable"/"held elsewhere"/; s/"the second branch"/"a third branch"/;
        s/"spread over two lines"/"on one line"/; s/"wrapped in a call"/"unwrapped"/; s/"listed and raised "/"raised, not listed "/;
        s/"a listed text on two lines "/"a raised text on one line "/' \
  "$tree/tools/b/two.cpp"
if ! out=$(python3 "$script" "$tree" 5 2>&1); then echo "a tree with each text once failed: $out" >&2; fail=1; fi
[ "$fail" = 0 ] && echo "error-texts-once: every form caught"
exit $fail
