#!/usr/bin/env bash
# The demo: printed answer sheets, filled in and scanned as page images, through the scanning
# server, scoring, placement, posting, letters, roster and export.
# Installs what is needed, builds, and works in a fresh demo data root (default: ./demo-root;
# give another directory as the first argument). Safe to run again: the root is rebuilt.
set -euo pipefail
cd "$(dirname "$0")/.."
HERE=$(pwd)
ROOT=${1:-$HERE/demo-root}
BUILD=${ARDMARK_DEMO_BUILD:-$HERE/build-demo}
SHEETS=${ARDMARK_DEMO_SHEETS:-60}

if [ -z "${ARDMARK_DEMO_SKIP_BUILD:-}" ]; then
    bash scripts/bootstrap.sh --demo
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DARDMARK_BUILD_TESTS=OFF \
        -DARDMARK_BUILD_BENCH=OFF >/dev/null
    ninja -C "$BUILD" ardmark ardmark-sim zpx
fi

ARDMARK=("$BUILD/main/ardmark" --root "$ROOT")
SIM="$BUILD/sim/ardmark-sim"
export QT_QPA_PLATFORM=offscreen

step() { printf '\n== %s\n' "$*"; }

step "A fresh data root in $ROOT"
rm -rf "$ROOT"
mkdir -p "$ROOT"
# Demo credentials only; a real installation answers init's questions on the terminal.
"${ARDMARK[@]}" init --service-user DM --service-code 24680 \
    --master-password demomaster --volra-password demovolra

step "The institution the letters are headed with"
# CODE first: the settings are checked together, and a new root has no code yet.
"${ARDMARK[@]}" settings set CODE 4821
for kv in "COLLEGE=Lakeside Community College" "ADDRESS=1200 Harbor Road" "CITY=Port Ellis" \
    "STATE=OR" "ZIP=97301"; do
    "${ARDMARK[@]}" settings set "${kv%%=*}" "${kv#*=}"
done

step "Testing period 1, Fall 2026, with its placement rules"
"${ARDMARK[@]}" periods add 1 "Fall 2026" 08/01/2026 12/31/2026 --describe "Demo period"
"${ARDMARK[@]}" rules load --period 1 demo/rules.json
"${ARDMARK[@]}" rules check --period 1
# The sheets carry a first score (a class level); the period reads and prints it.
"${ARDMARK[@]}" tests set --period 1 S01 --scan yes --print yes

OUT="$ROOT/output"
mkdir -p "$OUT"
step "The answer sheet printed from its definition: $OUT/sheet-101.pdf"
"${ARDMARK[@]}" sheets print --app 101 --pdf "$OUT/sheet-101.pdf"
# The printed page as a 200 dpi scanner sees it; the generator fills it in as students would
# (pencil marks of varying darkness, erasures, skew, noise) and writes the true records beside.
pdftoppm -r 200 -gray -png -singlefile "$OUT/sheet-101.pdf" "$OUT/sheet-101"

step "A stack of $SHEETS filled sheets, scanned as page images"
# The generator is a Qt program too: outside a login session it is given a runtime directory
# inside the data root, which goes with it.
mkdir -p -m 700 "$ROOT/.run"
XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$ROOT/.run} "$SIM" images --app 101 --count "$SHEETS" --seed 7 --dpi 200 --blank "$OUT/sheet-101.png" \
    --out "$ROOT/scans"

step "Scanning the batch: the scanning server reads the marks, the records are converted," \
    "given the batch values, read, scored and placed"
"${ARDMARK[@]}" scan --period 1 --date 09/15/2026 --form 1 --inst DEMO --images "$ROOT/scans" ||
    true

step "The sheets the reader was not sure of wait for review: each is drawn with its marks," \
    "looked at, and accepted as read"
"${ARDMARK[@]}" review list --period 1
for id in $("${ARDMARK[@]}" review list --period 1 | tail -n +2 | cut -d, -f1); do
    "${ARDMARK[@]}" review show --period 1 --sheet "$id" --png "$OUT/review-$id.png"
    "${ARDMARK[@]}" review accept --period 1 --sheet "$id"
done

step "Posting the temporary tables to the master tables"
"${ARDMARK[@]}" post --period 1

step "Letters and the roster from the master tables"
"${ARDMARK[@]}" letters --period 1 --master --all --pdf "$OUT/letters.pdf"
"${ARDMARK[@]}" roster --period 1 --master --all --pdf "$OUT/roster.pdf"

step "How each question and the form performed: $OUT/items.pdf"
"${ARDMARK[@]}" items --period 1 --form 1 --master --inst DEMO --csv "$OUT/items.csv" \
    --summary "$OUT/items-summary.csv" --pdf "$OUT/items.pdf"

step "An export file for the college's student system"
"${ARDMARK[@]}" export --period 1 --master --all --type delimited \
    --fields "Social Security Number,Last Name,First Name,Test Date,Correct,Scaled Score" \
    --out "$OUT/export.txt"

step "What was made"
count() { "${ARDMARK[@]}" dump "$1" --period 1 | tail -n +2 | wc -l; }
echo "Master tables of period 1: $(count StudMast) students, $(count AsseMast) assessments," \
    "$(count ScorMast) scores, $(count PlacMast) placements"
echo "A few placements (SSN, level code, highest of its sequence):"
"${ARDMARK[@]}" dump PlacMast --period 1 | head -6 | cut -d, -f1,3,5
for f in sheet-101.pdf letters.pdf roster.pdf items.pdf export.txt; do
    [ -f "$OUT/$f" ] || continue
    case $f in
    *.pdf) echo "$OUT/$f: $(pdfinfo "$OUT/$f" | awk '/^Pages:/ {print $2}') pages" ;;
    *) echo "$OUT/$f: $(wc -l <"$OUT/$f") lines; first: $(head -1 "$OUT/$f" | tr -d '\r')" ;;
    esac
done
echo "First letter:"
pdftotext -layout -l 1 "$OUT/letters.pdf" - | sed -e '/^\s*$/d' | head -30

step "Where things are"
echo "The program:   $BUILD/main/ardmark"
echo "The data root: $ROOT (its outputs in $OUT)"
echo "Open the window on it with:"
echo "  $BUILD/main/ardmark --root $ROOT"
echo "and log in as MASTERPASSWORD with the password demomaster (or VOLRA, demovolra)."
