#!/usr/bin/env bash
# clang-format over the project's C++ files, the one definition of which files those are (the format and
# format-check targets and .ci/run all come here):
#
#   scripts/format.sh            rewrites the files in place
#   scripts/format.sh --check    changes nothing; non-zero, with the differences, when a file is off
#
# The files are every .cpp and .h that git knows or would add (tracked, or new and not ignored), so a file
# just created is formatted before its first commit and the build trees stay out.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(-i)
if [ "${1:-}" = --check ]; then
    mode=(--dry-run --Werror)
elif [ $# -gt 0 ]; then
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
fi

clang_format=${CLANG_FORMAT:-}
if [ -z "$clang_format" ]; then
    for candidate in clang-format clang-format-14; do
        if command -v "$candidate" >/dev/null; then
            clang_format=$candidate
            break
        fi
    done
fi
if [ -z "$clang_format" ]; then
    echo "scripts/format.sh: clang-format not found (scripts/deps.sh test installs it)" >&2
    exit 1
fi

files=()
while IFS= read -r -d '' file; do
    # A tracked file deleted in the work tree is still listed until the deletion is staged.
    [ -e "$file" ] && files+=("$file")
done < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h')
if [ ${#files[@]} -eq 0 ]; then
    echo "scripts/format.sh: no C++ files found; is this a git checkout?" >&2
    exit 1
fi
"$clang_format" "${mode[@]}" "${files[@]}"
