#!/bin/sh
# The client's floors, read from its includes: a file includes only rooms on
# floors below its own (or its own room). The feature rooms share a floor and
# never include one another; core/ has floors of its own and includes nothing
# above it. Prints each include that breaks this; exits 1 if there is any.
set -eu
cd "${1:?the client source folder}"
grep -rn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' . | awk -F: '
function room(path,  part, n) {
    n = split(path, part, "/")
    if (part[1] == "core" && n > 2)
        return "core/" part[2]
    return n > 1 ? part[1] : ""
}
function floor(r) {
    if (r == "app") return 30
    if (r ~ /^(calendar|appointments|masterdata|users|printing|login)$/) return 20
    if (r == "shell") return 14
    if (r == "components") return 13
    if (r == "platform") return 12
    if (r == "core/printing") return 8
    if (r == "core/calendar") return 7
    if (r == "core/appointments" || r == "core/masterdata") return 6
    if (r == "core/config") return 5
    if (r == "core/backend") return 4
    if (r == "core/store") return 3
    if (r == "core/platform") return 2
    return -1
}
{
    file = substr($1, 3)
    match($0, /"[^"]+"/)
    target = substr($0, RSTART + 1, RLENGTH - 2)
    if (index(target, "/") == 0)
        next # beside the file itself
    from = room(file)
    to = room(target)
    if (from == to || to == "ical" || (from == "core/printing" && to == "pdf"))
        next
    if (floor(from) < 0 || floor(to) < 0 || floor(to) >= floor(from)) {
        print file ":" $2 ": " from " includes " target
        bad = 1
    }
}
END { exit bad }'
