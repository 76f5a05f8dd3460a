#!/usr/bin/env bash
# Runs every sheet search on a build of the git revision OLD and on a build of
# this tree over SEEDS seeds (default 4), through compare_search_builds.py.
# OLD is checked out in a temporary git worktree under build/, which is
# removed whatever the outcome.
#   bash scripts/compare_searches.sh OLD [SEEDS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
old=${1:?usage: compare_searches.sh OLD [SEEDS] (OLD: a git revision)}
seeds=${2:-4}
rev=$(git -C "$top" rev-parse --verify --quiet "$old^{commit}") ||
  { echo "compare_searches.sh: no commit named $old" >&2; exit 2; }
py=$(command -v python3)
mkdir -p "$top/build"
tree=$(mktemp -d "$top/build/compare-old.XXXXXX")
cleanup() {
  git -C "$top" worktree remove --force "$tree" 2>/dev/null || rm -rf "$tree"
  git -C "$top" worktree prune
}
trap cleanup EXIT
git -C "$top" worktree add --detach "$tree" "$rev" >/dev/null
echo "== building $old ($rev)" >&2
old_stage=$(bash "$tree/scripts/stage.sh" "$py")
echo "== building this tree" >&2
new_stage=$(bash "$top/scripts/stage.sh" "$py")
"$py" "$top/scripts/compare_search_builds.py" "$old_stage" "$new_stage" "$seeds"
