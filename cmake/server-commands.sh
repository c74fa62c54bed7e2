#!/bin/sh
# server-commands.sh KELVRA_SERVER > commands.h2m
# The section "COMMAND OPTIONS" of kelvra-server(1), for help2man --include:
# every command that `kelvra-server --help` lists, with the options its own
# --help prints, so the manual page says what the program says.
set -eu
server=$1
# roff: a backslash is \e, a leading dot or quote is escaped, a hyphen \-.
roff() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/" -e 's/-/\\-/g'; }

echo '[COMMAND OPTIONS]'
"$server" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' | while read -r command; do
    printf '.SS "kelvra\\-server %s"\n' "$(printf %s "$command" | roff)"
    "$server" "$command" --help | awk -v cmd="$command" '
        NR == 1 { next }                                   # the usage line
        /^Options:$/ { options = 1; next }
        !options { if ($0 != "") print "DESC " $0; next }
        /^  -/ {                                            # an option and the start of its text
            if (name != "") print "OPT " name "\t" text
            line = substr($0, 3); split(line, parts, /  +/)
            name = parts[1]; text = substr(line, length(name) + 1); sub(/^ +/, "", text)
            next
        }
        /^   +/ { sub(/^ +/, ""); text = text " " $0; next }
        END { if (name != "") print "OPT " name "\t" text }
    ' | while IFS= read -r entry; do
        case $entry in
            "DESC "*) printf '%s\n' "${entry#DESC }" | roff; printf '.br\n' ;;
            "OPT "*)
                entry=${entry#OPT }
                printf '.TP\n\\fB%s\\fR\n' "$(printf %s "${entry%%	*}" | roff)"
                printf '%s\n' "${entry#*	}" | roff
                ;;
        esac
    done
done
