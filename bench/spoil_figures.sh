#!/usr/bin/env bash
# The exact counts of the scanned-sheet analysis on spoilt sheets, kind by kind:
#
#     bench/spoil_figures.sh SETS FIRST_SEED [SEEDS] [PER_SEED] [KIND...]
#
# makes, where it is missing, SETS/KIND/ (SEEDS sets of PER_SEED sheets, seeds FIRST_SEED on; 10 and 20 unless
# given: 200 sheets a kind) with bench/spoil_sheets.py, proposes the regions of each with the build's scan_regions
# and prints "KIND exact N of M" as the scan-sheet judge counts it. Its shortfalls per sheet are kept beside the
# set as SETS/KIND.judge. Needs Debian's python3-opencv and a build (KORVEX_BUILD_DIR, else build/).
# KIND is any of spoil_sheets.py's kinds (the page kinds patent, desk, ruled, grid, dashdot, signature, unframed,
# upside, lone and near too) or of its drawn pages (close, corner, large, thin). SPOIL_WIDE=1 makes the sets with
# --wide, every spoiler's ranges twice as wide; KORVEX_JOBS caps the cores scan_regions takes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KORVEX_BUILD_DIR:-$root/build}"
tools="${SCAN_SHEET_TOOLS:-$root/../shared/tools/scan-sheets}"
[ -d "$tools" ] || tools="$root/../../shared/tools/scan-sheets"  # a worktree one folder further down
sets=$1 first=$2 seeds=${3:-10} per=${4:-20}
shift $(($# < 4 ? $# : 4))
kinds=("$@")
[ ${#kinds[@]} -eq 0 ] &&
  kinds=(dust phone holes mixed seal specks lid fold streak smear cream yellow close corner large thin)
drawn=" close corner large thin "
wide=""
[ "${SPOIL_WIDE:-}" = 1 ] && wide="--wide"

make_set() {  # KIND: one folder of SEEDS x PER_SEED sheets and one truth file
  local kind=$1 out="$sets/$1"
  mkdir -p "$out"
  for ((s = first; s < first + seeds; s++)); do echo "$s"; done |
    xargs -P "$(nproc)" -I{} bash -c '
      part="$0/part-{}"
      if [[ "$1" == *" $2 "* ]]; then
        /usr/bin/python3 "$3/bench/spoil_sheets.py" --tools "$4" --kind none --draw "$2" --views "$part/views" \
          --out "$part" --count "$5" --seed {} --plain $6
      else
        /usr/bin/python3 "$3/bench/spoil_sheets.py" --tools "$4" --kind "$2" --out "$part" --count "$5" --seed {} --plain $6
      fi' "$out" "$drawn" "$kind" "$root" "$tools" "$per" "$wide"
  /usr/bin/python3 - "$out" <<'EOF'
import glob, json, os, shutil, sys
out, truth = sys.argv[1], {}
for part in sorted(glob.glob(os.path.join(out, "part-*"))):
    for name, sheet in json.load(open(os.path.join(part, "truth.json"))).items():
        shutil.move(os.path.join(part, name), os.path.join(out, name))
        truth[name] = sheet
    shutil.rmtree(part)
json.dump(truth, open(os.path.join(out, "truth.json"), "w"), indent=1, sort_keys=True)
EOF
}

for kind in "${kinds[@]}"; do
  [ -f "$sets/$kind/truth.json" ] || make_set "$kind"
  "$build/bin/scan_regions" --jobs "${KORVEX_JOBS:-$(nproc)}" "$sets/$kind" 2>/dev/null |
    /usr/bin/python3 "$tools/judge.py" "$sets/$kind/truth.json" > "$sets/$kind.judge"
  echo "$kind $(tail -1 "$sets/$kind.judge")"
done
