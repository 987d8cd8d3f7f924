#!/usr/bin/env bash
# The compiler launcher of scripts/test.sh's and scripts/debian13-check.sh's
# builds: compile.sh [--syntax-only] COMPILER ARGUMENTS...
#
# TF_PCH names a folder for precompiled headers: then each C++ unit first
# reads the standard library (GoogleTest in test units, Qt's widget headers
# in widget units) precompiled, one header per set of flags, made by the
# first unit that needs it. A unit that fails so is compiled again without
# it, and only that compile counts (its name is added to TF_PCH/without):
# the header can make no unit fail. What it can hide, an include the unit
# lacks, is found by a pass over the same headers that compiles each unit
# alone (scripts/debian13-check.sh says which).
#
# TF_PCH_EXACT=1 (with TF_PCH): only a unit whose first line of code is
# "#include <gtest/gtest.h>" reads GoogleTest precompiled, and nothing else:
# the header is the unit's own first include, so it hides nothing and the
# unit still compiles alone (test units include it first for this). It is
# made over the compiler's own header folders; a unit with a folder of its
# own that holds a file of the same name as one of the header's reads none.
#
# --syntax-only: each unit syntax-only; then, in place of its object, one
# with nothing but a weak main(), so that the libraries and programs that
# generated sources wait for can still be linked. TF_SYNTAX_STUB names that
# object made once beforehand, copied in place of compiling it again for
# each unit.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
syntax=()
if [ "${1:-}" = --syntax-only ]; then
  syntax=(-fsyntax-only)
  shift
fi
out=
prev=
for a; do
  [ "$prev" = -o ] && out=$a
  prev=$a
done
if [ -z "$out" ]; then
  echo "compile.sh: no -o in: $*" >&2
  exit 2
fi

# The unit's first line of code (comments and blank lines skipped; a line
# comment carried on by a backslash ends the search).
first_line() {
  awk 'block { if (!index($0, "*/")) next; $0 = substr($0, index($0, "*/") + 2); block = 0 }
    { sub(/^[ \t]+/, ""); sub(/[ \t\r]+$/, "") }
    /^\/\/.*\\$/ { exit }
    $0 == "" || /^\/\// { next }
    /^\/\*/ && !index(substr($0, 3), "*/") { block = 1; next }
    { print; exit }' "$1"
}

# Each file the exact header read, as "NAME<tab>PATH": NAME the path below
# the compiler's header folder it was found in.
read_names() {
  local compiler=$1 folders=() deps=()
  shift
  mapfile -t folders < <("$compiler" "$@" -x c++ -E -v /dev/null 2>&1 >/dev/null |
    sed -n '/^#include <\.\.\.> search starts here:/,/^End of search list\./s/^ //p' | xargs -r realpath -m --)
  mapfile -t deps < <(tr -s ' \\\n' '\n' <"$dir/deps" | grep -v -e ':$' -e '^$' | xargs -r realpath -m --)
  printf '%s\n' "${deps[@]}" | awk -v OFS='\t' -v list="$(printf '%s\n' "${folders[@]}")" '
    BEGIN { n = split(list, f, "\n") }
    { best = ""
      for (i = 1; i <= n; i++) if (f[i] != "" && index($0, f[i] "/") == 1 && length(f[i]) > length(best)) best = f[i]
      if (best != "") print substr($0, length(best) + 2), $0 }'
}

# The precompiled header of this unit's flags: prints the arguments that
# read it, or nothing when there is none.
precompiled() {
  local compiler=$1 a prev= gtest= qt= exact= pic= opt= flags=() system=() qtdirs=() key dir pch source= folders=()
  shift
  for a; do
    case $a in *.cpp | *.cc | *.cxx) source=$a ;; esac
    case $prev in -o | -MF | -MT | -MQ | -isystem | -iquote | -idirafter | -I)
      [ "$prev" = -isystem ] && system+=(-isystem "$a")
      [ "$prev" = -o ] || [ "$prev" = -MF ] || [ "$prev" = -MT ] || [ "$prev" = -MQ ] || folders+=("$a")
      prev=$a
      continue
      ;;
    esac
    prev=$a
    case $a in -I?*) folders+=("${a#-I}") ;; esac
    case $a in
    -o | -MF | -MT | -MQ | -isystem | -iquote | -idirafter | -c | -MD | -MMD | -I* | *.cpp | *.cc | *.cxx) ;;
    -fvisibility=*) return 0 ;; # few units: not worth a header of their own
    -DGTEST_HAS_PTHREAD=*) gtest=$a ;;
    -D*) ;;
    # The last of each counts: one header serves "-fPIE ... -fPIC" and "-fPIC".
    -fPIC | -fPIE) pic=$a ;;
    -O*) opt=$a ;;
    *) flags+=("$a") ;;
    esac
  done
  flags+=(${pic:+"$pic"} ${opt:+"$opt"})
  for a in "${system[@]}"; do
    case $a in */QtCore | */QtGui | */QtWidgets) qtdirs+=("$a") ;; esac
  done
  case " ${qtdirs[*]} " in *"/QtWidgets "*) qt=1 ;; esac
  if [ -n "${TF_PCH_EXACT:-}" ]; then
    [ -n "$gtest" ] && [ "$(first_line "$source")" = "#include <gtest/gtest.h>" ] || return 0
    exact=1 qt= system=()
  fi
  # The headers' folders' times too: an upgrade that replaced a header
  # makes a new one.
  key=$( {
    printf '%s\n' "$compiler" "$gtest" "$qt" "$exact" "${flags[@]}"
    cat -- "$here/pch-std.h" "$here/pch-qt.h"
    stat -L -c '%n %Y' -- "$(command -v -- "$compiler")" /usr/include/c++/* /usr/include/gtest /usr/include/gmock \
      2>/dev/null || true
    [ -z "$qt" ] || stat -L -c '%n %Y' -- "${qtdirs[@]}" | sort
  } | md5sum | cut -c1-16)
  dir=$TF_PCH/$key
  mkdir -p -- "$dir"
  (
    flock 9
    [ -e "$dir/made" ] || [ -e "$dir/failed" ] || {
      if [ -n "$exact" ]; then
        echo '#include <gtest/gtest.h>'
      else
        echo "#include \"$here/pch-std.h\""
        [ -z "$gtest" ] || printf '#include <gtest/gtest.h>\n#include <gmock/gmock.h>\n'
        [ -z "$qt" ] || echo "#include \"$here/pch-qt.h\""
      fi >"$dir/pch.h"
      case $compiler in
      *clang*) pch=(-fpch-instantiate-templates -Xclang -emit-pch -o "$dir/pch.h.pch") ;;
      *) pch=(-o "$dir/pch.h.gch") ;;
      esac
      [ -z "$exact" ] || pch+=(-MD -MF "$dir/deps")
      if "$compiler" "${flags[@]}" ${gtest:+"$gtest"} "${system[@]}" -x c++-header "$dir/pch.h" "${pch[@]}" \
        >"$dir/log" 2>&1 && { [ -z "$exact" ] || read_names "$compiler" "${flags[@]}" >"$dir/names"; }; then
        touch "$dir/made"
      else
        touch "$dir/failed"
      fi
    }
  ) 9>"$dir.lock"
  [ -e "$dir/made" ] || return 0
  if [ -n "$exact" ]; then
    local folder line names=()
    mapfile -t names <"$dir/names"
    for folder in "${folders[@]}"; do
      [ -d "$folder" ] || continue
      for line in "${names[@]}"; do
        if [ -f "$folder/${line%%$'\t'*}" ] && ! [ "$folder/${line%%$'\t'*}" -ef "${line#*$'\t'}" ]; then
          return 0
        fi
      done
    done
  fi
  case $compiler in
  *clang*) printf '%s\n' -include-pch "$dir/pch.h.pch" ;;
  *) printf '%s\n' -include "$dir/pch.h" ;;
  esac
}

case "$*" in
# C sources compile whole (there are few): GCC checks a C function's unused
# result only past its front end.
*.c) "$@" ;;
*)
  pch=()
  [ -z "${TF_PCH:-}" ] || mapfile -t pch < <(precompiled "$@")
  if ((${#pch[@]})); then
    said=$(mktemp)
    if "$1" "${pch[@]}" "${@:2}" "${syntax[@]}" 2>"$said"; then
      cat -- "$said" >&2
      rm -f -- "$said"
    else
      rm -f -- "$said"
      echo "$out" >>"$TF_PCH/without"
      "$@" "${syntax[@]}"
    fi
  else
    "$@" "${syntax[@]}"
  fi
  ;;
esac
((${#syntax[@]})) || exit 0
if [ -n "${TF_SYNTAX_STUB:-}" ]; then
  cp -- "$TF_SYNTAX_STUB" "$out"
else
  echo '__attribute__((weak)) int main(void) { return 0; }' | "$1" -x c -c - -o "$out"
fi
