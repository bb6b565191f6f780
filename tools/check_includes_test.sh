#!/usr/bin/env bash
# check_includes_test.sh [SOURCE_DIR]: check_includes.sh passes on a scratch
# copy of the project's folders and fails, naming the fault, once one
# include running upward is added in each form the compiler reads: a quoted
# name beside the including file, a quoted path from the top, and an
# angle-bracket path from the top.
set -euo pipefail
source_dir=$(cd "${1:-$(dirname "$0")/..}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The folders holding the sources (hidden ones and build folders aside).
for d in "$source_dir"/*/; do
  case $(basename "$d") in .*) continue ;; esac
  [[ -e $d/CMakeCache.txt ]] || cp -r "$d" "$scratch/"
done
check() { bash "$source_dir/tools/check_includes.sh" "$scratch"; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

if ! out=$(check); then fail "the clean copy: $out"; fi

# file | the include added to it | the fault the check must print
cases=(
  'factor/tuning.h|#include "kelmu.h"|factor/tuning.h includes factor/kelmu.h, which lies above it in the order of factor/'
  'reml/settings.h|#include "run_state.h"|reml/settings.h includes reml/run_state.h, which lies above it in the order of reml/'
  'factor/tuning.h|#include "kelmu90/kelmu90.h"|factor/tuning.h includes factor/kelmu90/kelmu90.h, which lies above it in the order of factor/'
  'runtime/view1.h|#include "factor/tuning.h"|runtime/view1.h includes factor/tuning.h, which lies above it in the order of the project'
  'runtime/view1.h|#include <factor/tuning.h>|runtime/view1.h includes factor/tuning.h, which lies above it in the order of the project'
  'reml/settings.h|  #  include <reml/run/morvelantix.h>  // spaced|reml/settings.h includes reml/run/morvelantix.h, which lies above it in the order of reml/'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$c"
  cp "$scratch/$file" "$scratch/saved"
  printf '%s\n' "$line" >>"$scratch/$file"
  if out=$(check); then
    fail "$file with '$line' passes"
  elif ! grep -qxF "$expected" <<<"$out"; then
    fail "$file with '$line': expected '$expected', got: $out"
  fi
  mv "$scratch/saved" "$scratch/$file"
done

# Includes of no file of the project are not checked.
printf '#include <vector>\n#include "no_such_header.h"\n' >>"$scratch/runtime/view1.h"
if ! out=$(check); then fail "system headers: $out"; fi

exit $((failures > 0))
