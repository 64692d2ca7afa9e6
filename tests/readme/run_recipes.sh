#!/usr/bin/env bash
# Runs each recipe of the given documents whole, as a reader pastes it into a
# shell at the top of a source tree after scripts/demo: a fenced ```sh block
# right after a line "<!-- recipe -->". Each recipe gets a tree of its own in
# WORK (build/bin leads to the build's programs; build/demo holds the demo's
# package and its sources, as scripts/demo leaves them), so that no recipe
# depends on another or writes outside WORK. A recipe passes when it ends
# with status 0 within its time; whatever it started is ended with it.
#
# run_recipes.sh BIN_DIR SOURCE_DIR WORK DOCUMENT...
set -uo pipefail
bin=$(realpath "$1") source=$(realpath "$2") work=$(realpath -m "$3")
shift 3
# Generous on a busy machine: a recipe takes a few seconds.
limit=${VRDL_RECIPE_TIME_LIMIT:-240}

rm -rf "$work"
mkdir -p "$work/demo"

# The demo's package, built once as scripts/demo builds it.
(cd "$work/demo" && "$bin/vrdl-demo-package" src >/dev/null &&
  mkdir pkg && cd src && "$bin/vrdl-pack" build manifest.json ../pkg/demo.pkg >/dev/null) ||
  { echo "cannot build the demo package"; exit 1; }

# Every recipe of every document, one file each.
count=0
for doc in "$@"; do
  awk -v dir="$work" -v doc="$(basename "$doc")" -v start="$count" '
    function fail(what) { printf "%s:%d: %s\n", doc, FNR, what > "/dev/stderr"; bad = 1; exit 1 }
    state == 0 && /^<!-- recipe -->$/ { state = 1; next }
    state == 1 { if ($0 != "```sh") fail("a recipe mark not followed by a ```sh block"); n++; state = 2
                 file = sprintf("%s/recipe%02d.sh", dir, start + n)
                 printf "# %s line %d\n", doc, FNR + 1 > file; next }
    state == 2 && /^```$/ { close(file); state = 0; next }
    state == 2 { print > file; next }
    END { if (!bad && state != 0) fail("a recipe block without its end"); if (!bad) print n + 0 > (dir "/count") }
  ' "$doc" || exit 1
  count=$((count + $(cat "$work/count")))
done
[ "$count" -gt 0 ] || { echo "no recipe found in $*"; exit 1; }

set -m  # each recipe in a process group of its own, ended with it
failed=0
for ((i = 1; i <= count; i++)); do
  recipe=$(printf '%s/recipe%02d.sh' "$work" "$i")
  root="$work/tree$i"
  mkdir -p "$root/build" "$root/scripts"
  ln -s "$bin" "$root/build/bin"
  cp -R "$work/demo" "$root/build/demo"
  cp "$source/scripts/demo.vrdl" "$root/scripts/"
  (cd "$root" && exec timeout -k 5 "$limit" bash -euo pipefail "$recipe") >"$recipe.out" 2>&1 &
  pid=$!
  wait "$pid"
  status=$?
  kill -TERM -- "-$pid" 2>/dev/null
  if [ "$status" -eq 0 ]; then
    echo "ok   $(head -n 1 "$recipe" | cut -c3-)"
  else
    echo "FAIL $(head -n 1 "$recipe" | cut -c3-) (status $status)"
    sed 's/^/   | /' "$recipe"
    echo "   output:"
    sed 's/^/   > /' "$recipe.out" | tail -n 40
    failed=$((failed + 1))
  fi
done
echo "$count recipes, $failed failed"
[ "$failed" -eq 0 ]
