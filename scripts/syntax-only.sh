#!/usr/bin/env bash
# The compiler launcher of scripts/debian13-check.sh's builds: the compile
# given, syntax-only; then, in place of its object, one with nothing but a
# weak main(), so that the libraries and programs that generated sources
# wait for can still be linked. TF_SYNTAX_STUB names that object made once
# beforehand, copied in place of compiling it again for each unit.
set -euo pipefail
out=
prev=
for a; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
if [ -z "$out" ]; then
  echo "syntax-only.sh: no -o in: $*" >&2
  exit 2
fi
# C sources compile whole (there are few): GCC checks a C function's unused
# result only past its front end.
case "$*" in
*.c) "$@" ;;
*) "$@" -fsyntax-only ;;
esac
if [ -n "${TF_SYNTAX_STUB:-}" ]; then
  cp -- "$TF_SYNTAX_STUB" "$out"
else
  echo '__attribute__((weak)) int main(void) { return 0; }' | "$1" -x c -c - -o "$out"
fi
