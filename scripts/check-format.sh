#!/usr/bin/env bash
# Checks that the C and C++ files changed on this branch are formatted by .clang-format.
#
#   scripts/check-format.sh [BASE]   files changed since BASE, plus uncommitted and new files
#   scripts/check-format.sh --all    every tracked file
#
# Without BASE: the merge base with origin/main (or main) when HEAD is not on it,
# otherwise the commit before HEAD (a fresh clone of main checks its last commit).
set -uo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-19 || command -v clang-format) || {
  echo "clang-format-19 is not installed (scripts/deps.sh installs it)"; exit 2; }
pattern='\.(c|cc|cpp|h|hpp)$'

if [ "${1:-}" = "--all" ]; then
  mapfile -t files < <(git ls-files | grep -E "$pattern")
  what="all files"
else
  base=${1:-}
  if [ -z "$base" ]; then
    for ref in origin/main main; do
      git rev-parse -q --verify "$ref^{commit}" >/dev/null || continue
      base=$(git merge-base HEAD "$ref") || continue
      break
    done
    if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
      base=$(git rev-parse -q --verify 'HEAD~1^{commit}') || base=""
    fi
  fi
  if [ -z "$base" ]; then
    # A single commit and nothing to compare with: all of it is new.
    mapfile -t files < <(git ls-files | grep -E "$pattern")
    what="all files (no earlier commit)"
  else
    mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" --;
                           git ls-files --others --exclude-standard; } | grep -E "$pattern" | sort -u)
    what="files changed since $(git rev-parse --short "$base")"
  fi
fi

if [ ${#files[@]} -eq 0 ]; then
  echo "format: no C/C++ files to check ($what)"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  "$format" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "format: ${#bad[@]} of ${#files[@]} $what are not formatted; see the changes with"
  echo "  $format --dry-run FILE    and apply them with    $format -i FILE"
  printf '  %s\n' "${bad[@]}"
  exit 1
fi
echo "format: ${#files[@]} $what are formatted"
