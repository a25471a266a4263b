#!/usr/bin/env bash
# The speed of a tree against an earlier commit, both built here and
# measured back to back, so that a change is judged on the same machine in
# the same state: Google Benchmark's ns per frame, the two builds taking
# turns, then callgrind's instruction counts.
#
#   scripts/bench_compare.sh BASE [BUILD_DIR [NEW_TREE]]
#
# BASE: a commit; HEAD measures uncommitted work against the last commit.
# It is exported with git worktree to build-compare/base-<rev> and built in
# its build/. NEW_TREE (default: this working tree; a relative one is taken
# from the top of it) is built in BUILD_DIR (default build; a relative one is
# taken inside NEW_TREE).
# Environment: ROUNDS (default 2) runs of each benchmark program;
# BENCH_ARGS, Google Benchmark flags in place of the default filter that
# keeps ostrevo's own settings only; CALLGRIND_BLOCKS (default 256), the
# block sizes counted under callgrind.
set -euo pipefail

die() { echo "bench_compare.sh: $*" >&2; exit 1; }

top=$(git rev-parse --show-toplevel)
cd "$top"
[ $# -ge 1 ] || die "usage: scripts/bench_compare.sh BASE [BUILD_DIR [NEW_TREE]]"
rev=$(git rev-parse --short "$1^{commit}" 2>/dev/null) || die "$1 is not a commit"
new_tree=$(cd "${3:-$top}" && pwd)
new_build=${2:-build}
[[ $new_build == /* ]] || new_build=$new_tree/$new_build
base_tree=$top/build-compare/base-$rev
base_build=$base_tree/build
rounds=${ROUNDS:-2}
read -ra bench_args <<<"${BENCH_ARGS:---benchmark_filter=^ostrevo/}"
read -ra blocks <<<"${CALLGRIND_BLOCKS:-256}"
targets=(ostrevo ostrevo_frames ostrevo_bench)

# The exported trees must not show up as untracked files.
git check-ignore -q build-compare/ ||
  echo "Note: build-compare/ is not git-ignored; add /build-compare/ to .gitignore" >&2

# A worktree whose directory was deleted by hand would block the name.
git worktree prune
if [ ! -e "$base_tree/.git" ]; then
  git worktree add --quiet --detach "$base_tree" "$rev" >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Configures and builds the three programs of a tree; a commit from before
# the benchmarks has no such targets, which is said in so many words.
build() {
  local tree=$1 dir=$2 log=$work/build.log t
  echo "Building $tree in $dir"
  cmake -S "$tree" -B "$dir" -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 ||
    { cat "$log" >&2; die "configuring $tree failed"; }
  log=$dir/bench_compare.log
  local known
  known=$(cmake --build "$dir" --target help)
  for t in "${targets[@]}"; do
    grep -Eq "^(\.\.\. )?$t(:| |\$)" <<<"$known" ||
      die "$tree has no target $t (a commit from before it, or OSTREVO_BENCH=OFF in $dir)"
  done
  cmake --build "$dir" -j"$(nproc)" --target "${targets[@]}" >"$log" 2>&1 ||
    { grep -m 10 'error' "$log" | cut -c 1-240 >&2; die "building $tree failed; the whole log is $log"; }
}
build "$base_tree" "$base_build"
build "$new_tree" "$new_build"

# Taking turns spreads a slow patch of the machine over both builds.
declare -A dirs=([base]=$base_build [new]=$new_build)
for ((r = 1; r <= rounds; r++)); do
  for side in base new; do
    echo "Round $r of $rounds: $side (ostrevo_bench ${bench_args[*]})"
    "${dirs[$side]}/bench/ostrevo_bench" "${bench_args[@]}" \
      --benchmark_out="$work/$side.$r.json" --benchmark_out_format=json \
      >"$work/$side.$r.log" 2>&1 || { cat "$work/$side.$r.log" >&2; die "$side benchmark failed"; }
  done
done
# The order the program registers its benchmarks in, for the table's rows.
"$new_build/bench/ostrevo_bench" --benchmark_list_tests "${bench_args[@]}" >"$work/order.txt"

echo
echo "ns per frame, the fastest repetition of each run; ratio of the fastest runs"
python3 - "$work" "$rounds" <<'EOF'
import json, re, sys
work, rounds = sys.argv[1], int(sys.argv[2])
# The listing is followed by the program's (empty) closing table.
order = [l.strip() for l in open(f"{work}/order.txt") if re.fullmatch(r"\S+/\d+", l.strip())]
def best(side, r):
    out = {}
    for b in json.load(open(f"{work}/{side}.{r}.json"))["benchmarks"]:
        # The "min" aggregate stands in when only aggregates are reported.
        if "ns_per_frame" in b and (b.get("run_type") == "iteration" or b.get("aggregate_name") == "min"):
            out[b["run_name"]] = min(out.get(b["run_name"], float("inf")), b["ns_per_frame"])
    return out
runs = {(s, r): best(s, r) for r in range(1, rounds + 1) for s in ("base", "new")}
settings = list(dict.fromkeys(n.rsplit("/", 1)[0] for n in order))
names = sorted(order, key=lambda n: (settings.index(n.rsplit("/", 1)[0]), int(n.rsplit("/", 1)[1])))
head = "".join(f" {f'{s} {r}':>9}" for r in range(1, rounds + 1) for s in ("base", "new"))
print(f"  {'setting':<22} {'block':>5}{head} {'new/base':>9}")
for n in names:
    setting, block = n.rsplit("/", 1)
    cells = [runs[(s, r)].get(n) for r in range(1, rounds + 1) for s in ("base", "new")]
    row = "".join(f" {c:9.3f}" if c else f" {'-':>9}" for c in cells)
    b = [c for c in cells[0::2] if c]
    w = [c for c in cells[1::2] if c]
    ratio = f"{min(w) / min(b):9.3f}" if b and w else f"{'-':>9}"
    print(f"  {setting.removeprefix('ostrevo/'):<22} {block:>5}{row} {ratio}")
EOF

# Each tree counts with its own callgrind.sh, as that commit meant it.
for side in base new; do
  tree=$base_tree
  [ "$side" = new ] && tree=$new_tree
  for block in "${blocks[@]}"; do
    echo "Counting $side under callgrind, blocks of $block"
    bash "$tree/bench/callgrind.sh" "${dirs[$side]}" 96000 "$block" >"$work/cg.$side.$block.txt" ||
      die "callgrind.sh of $side failed"
  done
done

echo
echo "Instructions per frame under callgrind (96000 frames after the warm-up)"
python3 - "$work" "${blocks[@]}" <<'EOF'
import re, sys
work, blocks = sys.argv[1], sys.argv[2:]
# ostrevo's rows: "(a) defaults   1234.5"; the ratio rows have a slash.
row = re.compile(r"^\s+(\([a-z]\) [^/]*?)\s+([0-9.]+)$")
def counts(side, block):
    return dict(m.groups() for m in map(row.match, open(f"{work}/cg.{side}.{block}.txt")) if m)
print(f"  {'setting':<22} {'block':>5} {'base':>10} {'new':>10} {'change':>8}")
for block in blocks:
    base, new = counts("base", block), counts("new", block)
    for label in dict.fromkeys([*base, *new]):
        b, n = base.get(label), new.get(label)
        change = f"{(float(n) / float(b) - 1) * 100:+7.2f}%" if b and n and float(b) > 0 else f"{'-':>8}"
        print(f"  {label:<22} {block:>5} {b or '-':>10} {n or '-':>10} {change}")
EOF

echo
echo "Took ${SECONDS} s. The base stays in ${base_tree#"$top"/} for the next run;"
echo "remove it with: git worktree remove ${base_tree#"$top"/}"
