#!/usr/bin/env bash
# The description written from the port table says exactly what the
# committed copy of its graph says (tests/data/ostrevo.ttl.nt): no statement
# lost, none added unseen. Blank nodes are named by their place, so a
# change shows as the lines it adds or removes. A deliberate change of the
# description updates the copy:
#   sordi -i turtle -o ntriples file://$PWD/<bundle>/ostrevo.ttl |
#     python3 tests/scripts/canonical_ntriples.py > tests/data/ostrevo.ttl.nt
# Usage: description_graph.sh <bundle_dir> <source_dir> <build_dir>
set -euo pipefail
export LC_ALL=C

bundle=${1:?bundle directory}
src=${2:?source directory}
for tool in sordi python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is missing (scripts/deps.sh test installs it)"
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bundle=$(cd "$bundle" && pwd)
sordi -i turtle -o ntriples "file://$bundle/ostrevo.ttl" >"$work/raw.nt"
python3 "$src/tests/scripts/canonical_ntriples.py" <"$work/raw.nt" >"$work/built.nt"
committed=$src/tests/data/ostrevo.ttl.nt

missing=$(comm -23 "$committed" "$work/built.nt")
added=$(comm -13 "$committed" "$work/built.nt")
status=0
if [ -n "$missing" ]; then
  echo "FAIL: statements of the committed graph that the built description lacks:"
  echo "$missing"
  status=1
fi
if [ -n "$added" ]; then
  echo "FAIL: statements of the built description that the committed graph lacks:"
  echo "$added"
  status=1
fi
if [ $status -eq 0 ]; then
  echo "PASS: the built description has the $(wc -l <"$committed") statements of the committed graph, and no others"
fi
exit $status
