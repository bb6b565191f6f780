#!/usr/bin/env bash
# Seed corpora of the fuzz harnesses from the shipped examples:
#   fuzz/seeds.sh OUT_DIR   writes OUT_DIR/free_format, parameter_file, round_one
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)/examples"
out="$1"
rm -rf "$out"
mkdir -p "$out/free_format" "$out/parameter_file" "$out/round_one"

# Free-format reader: a mode byte (bit 0 finite only, bits 1-3 values per
# read, bits 4-6 the kind of read) and a file read as the program reads it.
seed_text() {  # mode-byte name file
  { printf "\\x$1"; cat "$3"; } > "$out/free_format/$2"
}
seed_text 0f data "$src/data"                       # 7 finite reals a read
seed_text 09 gryphon_data "$src/gryphon/data"       # 4 finite reals
seed_text 26 pedigree "$src/pedigree"               # 3 integers
seed_text 15 infovectors "$src/infovectors"         # 2 finite doubles
seed_text 38 levels "$src/gryphon/levels"           # 64-bit integers
seed_text 42 dialogue_words "$src/dialogue.txt"     # words
seed_text 58 dialogue_mixed "$src/dialogue.txt"     # integer, real, word, double
seed_text 60 parameters "$src/parameters"           # whole lines

# Sections: standard input, then "%% name" and the file of that name.
section() { printf '%%%% %s\n' "$1"; cat "$2"; }

# Parameter-file reader: the name answered, the file, an empty pedigree file.
for p in "$src/parameters" "$src/gryphon/parameters_bwt" "$src/gryphon/parameters_2traits"; do
  { echo parameters; section parameters "$p"; printf '%%%% pedigree\n'; } \
    > "$out/parameter_file/$(basename "$p")"
done

# Round one: the dialogue, the information vectors, the model and its files.
{ cat "$src/dialogue.txt"; section infovectors "$src/infovectors"; section parameters "$src/parameters"
  section data "$src/data"; section pedigree "$src/pedigree"; } > "$out/round_one/example"
for model in bwt 2traits; do
  dialogue="$src/gryphon/dialogue.txt"; data=data_bwt
  [ "$model" = 2traits ] && dialogue="$src/gryphon/dialogue_2traits.txt" && data=data
  { cat "$dialogue"; section infovectors "$src/gryphon/infovectors"
    section "parameters_$model" "$src/gryphon/parameters_$model"
    section "$data" "$src/gryphon/$data"; section pedigree "$src/gryphon/pedigree"; } \
    > "$out/round_one/gryphon_$model"
done
