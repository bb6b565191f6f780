#!/usr/bin/env bash
# check_includes.sh [SOURCE_DIR]: no include runs from a lower folder to a
# higher one. Each order below lists the parts of one folder, lowest first; a
# part is a sub-folder, or the stem of a file lying directly in the folder
# (`kelmu` for kelmu.h and kelmu.cpp); one entry naming several parts makes
# them one level. A file may include files of its own level and of the levels
# listed before it, never of those after. `*` stands for every file of the
# folder that no other entry names; a file that no entry covers is reported,
# so that a new folder is placed in the order when it is made.
# An include is read as the compiler reads it, the project's top being an
# include folder: "name" names the file beside the including one if there is
# one, else the file at that path from the top; <name> names the file at that
# path from the top, and is checked when it is a file of the project. An
# include that names no file of the project (a system header) is not checked.
# Prints one line per fault and exits with status 1 if there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# The project's folders: each builds only on those before it.
order_project=(runtime matrix factor iterative reml prob iobuf app)
# The sparse package, one folder per step (the README's table of factor/).
order_factor=(tuning parallel dense core symbolic ordering numeric solve inverse
              "kelmu statistics_report" kelmu90 reference)
# The estimation by capability (the README's map of reml/): the thresholds,
# the model description, the state of a run, the equations, the estimation,
# the main program.
order_reml=(settings model run_state equations estimation run)

# One line per checked folder: the folder, a tab, its levels separated by
# commas ("." is the project's top).
orders() {
  local IFS=,
  printf '.\t%s\n' "${order_project[*]}"
  printf 'factor\t%s\n' "${order_factor[*]}"
  printf 'reml\t%s\n' "${order_reml[*]}"
}

files=$(find "${order_project[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

# Every file of the project (hidden folders aside), one path a line from the
# top: what an include may name.
project_files() { find . -mindepth 1 -name '.*' -prune -o -type f -print | sed 's|^\./||'; }

# shellcheck disable=SC2086
awk -v orders="$(orders)" -v files="$files" -v known_list=<(project_files) '
BEGIN {
  nroots = split(orders, lines, "\n")
  for (r = 1; r <= nroots; ++r) {
    split(lines[r], f, "\t")
    root[r] = f[1]
    nlev = split(f[2], levels, ",")
    for (l = 1; l <= nlev; ++l) {
      nparts = split(levels[l], parts, " ")
      for (p = 1; p <= nparts; ++p) rank[r, parts[p]] = l
    }
  }
  while ((getline line < known_list) > 0) known[line] = 1
  close(known_list)
  nfiles = split(files, file, "\n")
  for (i = 1; i <= nfiles; ++i)
    for (r = 1; r <= nroots; ++r)
      if (level(r, file[i]) == 0) fault(file[i] ": in no part of the order of " name(r))
}
# The level in order r of the part holding path, 0 when no entry covers it,
# -1 when path does not lie below the folder.
function level(r, path,    rest, part, cut) {
  if (root[r] == ".") rest = path
  else if (index(path, root[r] "/") == 1) rest = substr(path, length(root[r]) + 2)
  else return -1
  cut = index(rest, "/")
  if (cut > 0) part = substr(rest, 1, cut - 1)
  else { part = rest; sub(/\.[^.]*$/, "", part) }
  if ((r, part) in rank) return rank[r, part]
  if ((r, "*") in rank) return rank[r, "*"]
  return 0
}
function name(r) { return root[r] == "." ? "the project" : root[r] "/" }
function fault(text) { print text; ++faults }
# path with its "." and ".." parts resolved; "" when it leaves the top.
function normal(path,    n, part, kept, k, i, out) {
  n = split(path, part, "/")
  k = 0
  for (i = 1; i <= n; ++i) {
    if (part[i] == "" || part[i] == ".") continue
    if (part[i] != "..") kept[++k] = part[i]
    else if (k > 0) --k
    else return ""
  }
  out = ""
  for (i = 1; i <= k; ++i) out = out (i > 1 ? "/" : "") kept[i]
  return out
}
# The project file that an include of target from file names: for a quoted
# one (quoted != 0) the file beside the including one first, then from the
# top; "" when it names no file of the project.
function resolve(file, target, quoted,    dir, path) {
  if (quoted) {
    dir = file
    if (sub(/\/[^\/]*$/, "", dir) == 0) dir = "."
    path = normal(dir "/" target)
    if (path in known) return path
  }
  path = normal(target)
  return path in known ? path : ""
}
FNR == 1 { for (r = 1; r <= nroots; ++r) from[r] = level(r, FILENAME) }
/^[ \t]*#[ \t]*include[ \t]*["<]/ {
  target = $0
  sub(/^[ \t]*#[ \t]*include[ \t]*/, "", target)
  quoted = substr(target, 1, 1) == "\""
  target = substr(target, 2)
  if (quoted) sub(/".*$/, "", target)
  else sub(/>.*$/, "", target)
  path = resolve(FILENAME, target, quoted)
  if (path == "") next
  for (r = 1; r <= nroots; ++r) {
    if (from[r] <= 0) continue
    to = level(r, path)
    if (to == 0) fault(FILENAME " includes " path ": in no part of the order of " name(r))
    else if (to > from[r]) fault(FILENAME " includes " path ", which lies above it in the order of " name(r))
  }
}
END {
  if (faults > 0) { print faults " fault(s) in the order of includes"; exit 1 }
}
' $files
