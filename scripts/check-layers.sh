#!/usr/bin/env bash
# Fails when a source includes a header of a layer it may not stand on, a host header where
# only the machine may be, or the C++ streams anywhere in the program: their locale code would
# be most of its size and memory. Usage: scripts/check-layers.sh [ROOT]
#   pc      pc/ and the standard library: no host, no threads, no curses
#   host    pc/ and host/
#   modem   the line and clock of pc/, host/ and modem/
#   serial, term, xfer, app (the design)   each other and pc/pc.h, standard C++ only
#   main    anything
set -uo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# Headers of the host system and of the libraries only the host links (libvterm), which only
# host/, modem/ and main/ may include.
system_io='^(unistd|fcntl|poll|signal|termios|pthread|curses|ncurses|vterm|vterm_keycodes|ncursesw/.*|sys/.*|net/.*|netinet/.*|arpa/.*|netdb|dirent|pty|thread|mutex|condition_variable|future|atomic|filesystem)(\.h)?$'

streams='^(iostream|fstream|sstream|istream|ostream|iomanip|locale|regex)$'

allowed() {  # allowed LAYER HEADER
    case $1 in
        pc) [[ $2 == pc/* ]] ;;
        host) [[ $2 == pc/* || $2 == host/* ]] ;;
        modem) [[ $2 == pc/line.h || $2 == pc/clock.h || $2 == host/* || $2 == modem/* ]] ;;
        serial | term | xfer | app) [[ $2 == pc/pc.h || $2 =~ ^(serial|term|xfer|app)/ ]] ;;
        main) true ;;
    esac
}

status=0
for layer in pc host modem serial term xfer app main; do
    [[ -d $layer ]] || continue
    while IFS= read -r file; do
        while IFS=: read -r number line; do
            if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
                header=${BASH_REMATCH[1]}
                if ! allowed "$layer" "$header"; then
                    echo "$file:$number: $layer may not include \"$header\"" >&2
                    status=1
                fi
            elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
                header=${BASH_REMATCH[1]}
                if [[ $header =~ $streams ]]; then
                    echo "$file:$number: the program may not include <$header>" >&2
                    status=1
                elif [[ $layer != host && $layer != modem && $layer != main && $header =~ $system_io ]]; then
                    echo "$file:$number: $layer may not include <$header>" >&2
                    status=1
                fi
            fi
        done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
    done < <(find "$layer" -name '*.h' -o -name '*.cpp' | sort)
done
exit $status
