#!/usr/bin/env bash
# The link launcher of the layers' link checks (cmake/layers.cmake):
#   layer_link_check.sh LAYER LAYER_LIST -- LINK COMMAND...
# runs the link command of LAYER's check; when it fails on undefined
# symbols, names for each one the layer whose object calls it and the layer
# that defines it, looked up in LAYER_LIST (lines "NAME ARCHIVE" of every
# layer of that build).
set -uo pipefail
layer=$1 list=$2
shift 3

out=$("$@" 2>&1)
status=$?
demangle() { if command -v c++filt >/dev/null; then c++filt; else cat; fi; }
[ -n "$out" ] && printf '%s\n' "$out" | demangle >&2
[ $status -eq 0 ] && exit 0

# The linker (GNU ld, run with --no-demangle: symbols as the archives name
# them) reports each call site as "ARCHIVE(OBJECT): in function `F':" and,
# on the same or the next line, "undefined reference to `SYMBOL'". Objects
# outside any archive are the checked program's own. One line per symbol
# and calling object: ARCHIVE|OBJECT|SYMBOL.
refs=$(printf '%s\n' "$out" | awk '
    match($0, /[^ :\/]+\.a\([^()]+\)/) {
        where = substr($0, RSTART, RLENGTH)
        split(where, part, "(")
        archive = part[1]; object = part[2]; sub(/\)$/, "", object)
    }
    !/[^ :\/]+\.a\([^()]+\)/ && match($0, /[^ :\/]+\.o: in function/) {
        archive = ""; object = substr($0, RSTART, RLENGTH - 13)
    }
    match($0, /undefined reference to `[^'\'']*'\''/) {
        sym = substr($0, RSTART + 24, RLENGTH - 25)
        print archive "|" object "|" sym
    }' | sort -u)
[ -z "$refs" ] && exit $status

declare -A owner=() layer_of=()
while read -r name archive; do
    [ -f "$archive" ] || continue
    layer_of[$(basename "$archive")]=$name
    while read -r sym; do
        [ -z "${owner[$sym]:-}" ] && owner[$sym]=$name
    done < <(nm -g --defined-only --format=just-symbols "$archive" 2>/dev/null)
done < "$list"

{
    echo "Layer check of $layer: symbols that reach up or sideways across the layers:"
    while IFS='|' read -r archive object sym; do
        caller=$layer
        [ -n "$archive" ] && caller=${layer_of[$archive]:-$archive}
        shown=$(printf '%s\n' "$sym" | demangle)
        if [ -n "${owner[$sym]:-}" ]; then
            echo "  layer $caller ($object) uses $shown, which belongs to layer ${owner[$sym]}"
        else
            echo "  layer $caller ($object) uses $shown, which no layer defines"
        fi
    done <<< "$refs"
    echo "A lower layer calls up only through a callback or an interface installed at start."
} >&2
exit $status
