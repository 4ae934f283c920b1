# shellcheck shell=bash
# Samples exact / total per track kind ("vide/avc1", "soun/mp4a", ...), added
# up per card and per tool for the lines and totals of bench/compare-carver
# and bench/compare-every-recording. Sourced by them.

declare -A tally=() tally_kinds=()

# Adds bench_sample_compare's "KIND=EXACT/TOTAL" fields to BUCKET.
tally_add() {  # BUCKET KIND=EXACT/TOTAL...
  local bucket="$1" field kind e t pe pt
  shift
  for field in "$@"; do
    kind="${field%%=*}" e="${field#*=}"
    t="${e#*/}" e="${e%/*}"
    if [ -z "${tally[$bucket|$kind]:-}" ]; then
      tally_kinds[$bucket]+=" $kind"
      pe=0 pt=0
    else
      read -r pe pt <<<"${tally[$bucket|$kind]}"
    fi
    tally[$bucket|$kind]="$((pe + e)) $((pt + t))"
  done
}

# BUCKET's tracks as "KIND EXACT/TOTAL" columns, in the order first added.
tally_line() {  # BUCKET
  local kind e t line=""
  for kind in ${tally_kinds[$1]:-}; do
    read -r e t <<<"${tally[$1|$kind]}"
    line+=$(printf '%-9s %-9s ' "$kind" "$e/$t")
  done
  echo "${line%"${line##*[! ]}"}"  # without the trailing blanks
}

# Recovers IMAGE into FOLDER with tessaro-cli CLI, partial files with every
# chunk at its offset (--keep-layout) where it knows how, so that sample k of
# a partial file's track is sample k of the recording's (older builds always
# lay them out so).
recover_with() {  # CLI IMAGE FOLDER
  local options=()
  if "$1" --help 2>&1 | grep -q -- --keep-layout; then options=(--keep-layout); fi
  "$1" recover "$2" "$3" "${options[@]}" >/dev/null 2>&1 || true
}

# The video files under FOLDER, sorted.
recovered_videos() {  # FOLDER
  find "$1" -type f \( -iname '*.mp4' -o -iname '*.mov' -o -iname '*.m4v' -o -iname '*.3gp' \) 2>/dev/null | sort
}
