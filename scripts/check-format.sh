#!/usr/bin/env bash
# Fails when a tracked C or C++ source differs from what clang-format makes of
# it with the repository's .clang-format. Lists the files and the command
# that mends them. Versions of clang-format lay out the same source
# differently (19 and 14 disagree on one file in thirteen), so the check runs
# the one version the sources are formatted with, 14 (Debian 12's). Where it
# is not installed (Debian 13 has none) the check says so and is skipped.
#   CLANG_FORMAT=path   that binary instead, whatever its version
set -euo pipefail
cd "$(dirname "$0")/.."

pinned=14
# The major version of the clang-format binary $1, or nothing.
major_of() {
    "$1" --version 2>/dev/null | sed -n 's/.*clang-format version \([0-9]*\).*/\1/p' | head -n 1
}
if [ -n "${CLANG_FORMAT:-}" ]; then
    clang_format=$CLANG_FORMAT
    if ! command -v "$clang_format" >/dev/null; then
        echo "check-format: $clang_format not found" >&2
        exit 1
    fi
else
    clang_format=""
    for candidate in clang-format-$pinned clang-format; do
        if command -v "$candidate" >/dev/null && [ "$(major_of "$candidate")" = "$pinned" ]; then
            clang_format=$candidate
            break
        fi
    done
    if [ -z "$clang_format" ]; then
        found=$(command -v clang-format >/dev/null && major_of clang-format || true)
        echo "check-format: SKIPPED, the format was not checked: clang-format $pinned is not" \
            "installed${found:+ (this machine has clang-format $found, which lays out}${found:+ sources otherwise)}." \
            "Check on a machine that has it (Debian 12: scripts/install-deps.sh)."
        exit 0
    fi
fi

mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
# One run over every file; clang-format names each file that differs.
status=0
report=$("$clang_format" --dry-run -Werror "${files[@]}" 2>&1) || status=$?
mapfile -t bad < <(printf '%s\n' "$report" |
    sed -n 's/^\([^ :][^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ "$status" -ne 0 ] && [ "${#bad[@]}" -eq 0 ]; then
    printf '%s\n' "$report" | head -n 20 >&2
    echo "check-format: $clang_format failed" >&2
    exit 1
fi

if [ "${#bad[@]}" -ne 0 ]; then
    echo "check-format: ${#bad[@]} of ${#files[@]} sources are not formatted:" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "mend with: clang-format -i ${bad[*]}" >&2
    exit 1
fi
echo "check-format: ${#files[@]} sources formatted"
