#!/usr/bin/env bash
# No term that the built bundle's data files use is one that LV2's own data
# files on this system mark deprecated (owl:deprecated true), nor a term of
# an extension they mark deprecated as a whole. A strict host or linter
# fails a bundle for such a term; this catches it at build time.
# Usage: no_deprecated_terms.sh <bundle_dir> <source_dir> <build_dir>
# LV2_DATA_DIR names another directory of LV2 bundles to read the marks from.
set -euo pipefail

bundle=$(cd "${1:?bundle directory}" && pwd)
lv2_data=${LV2_DATA_DIR:-/usr/lib/lv2}
deprecated_mark='<http://www.w3.org/2002/07/owl#deprecated> "(true|1)"\^\^<http://www.w3.org/2001/XMLSchema#boolean> \.$'

if ! command -v sordi >/dev/null; then
  echo "FAIL: sordi is missing; run scripts/deps.sh"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The subjects marked deprecated, one URI a line, without the brackets.
shopt -s nullglob
vocabularies=("$lv2_data"/*.lv2/*.ttl)
if [ ${#vocabularies[@]} -eq 0 ]; then
  echo "FAIL: no LV2 data files in $lv2_data (is lv2-dev installed?)"
  exit 1
fi
for f in "${vocabularies[@]}"; do
  sordi -o ntriples "$f" 2>/dev/null || true
done | grep -E " $deprecated_mark" | sed -E 's/^<([^>]*)> .*/\1/' | sort -u >"$work/deprecated"
if [ ! -s "$work/deprecated" ]; then
  echo "FAIL: no term is marked deprecated in $lv2_data; the check would pass anything"
  exit 1
fi

# Every URI the bundle uses, in any place of a triple, with its file.
files=("$bundle"/*.ttl)
if [ ${#files[@]} -eq 0 ]; then
  echo "FAIL: no .ttl files in $bundle"
  exit 1
fi
for f in "${files[@]}"; do
  if ! sordi -o ntriples "$f" >"$work/triples" 2>"$work/errors"; then
    echo "FAIL: sordi cannot parse $f"
    cat "$work/errors"
    exit 1
  fi
  grep -o '<[^>]*>' "$work/triples" | tr -d '<>' | sort -u | sed "s|\$|	$(basename "$f")|"
done >"$work/used"

# A URI is deprecated itself, or lies in a deprecated extension: the part
# before its '#', or before its last '/', is marked.
awk -F '\t' '
  NR == FNR { deprecated[$1] = 1; next }
  {
    uri = $1
    hash_base = uri; sub(/#.*/, "", hash_base)
    slash_base = uri; sub(/\/[^\/]*$/, "", slash_base)
    if (uri in deprecated) {
      print "FAIL: " $2 " uses " uri ", which is deprecated"
    } else if ((hash_base != uri && hash_base in deprecated) || slash_base in deprecated) {
      print "FAIL: " $2 " uses " uri ", of an extension that is deprecated"
    }
  }
' "$work/deprecated" "$work/used" >"$work/found"

if [ -s "$work/found" ]; then
  cat "$work/found"
  exit 1
fi
echo "ok: $(cut -f 1 "$work/used" | sort -u | wc -l) URIs in ${#files[@]} files; none of the $(wc -l <"$work/deprecated") deprecated LV2 terms"
