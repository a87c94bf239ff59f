#!/usr/bin/env bash
# A demo that needs nothing but this machine: a small BBS (a shell with lrzsz) listening on
# 127.0.0.1, and Morvex wired to dial it through its virtual modem as number 1.
# Usage: scripts/demo.sh [MORVEX_BINARY]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
morvex=${1:-$top/build/morvex}
[[ $morvex == */* ]] && morvex=$(realpath "$morvex")  # the demo runs it from its own directory
demo=${MORVEX_DEMO_DIR:-$top/build/demo}
mkdir -p "$demo/bbs" "$demo/home"

# What the BBS offers for download, and its welcome screen.
if [[ ! -e $demo/bbs/DEMO.TXT ]]; then
    printf 'This file came down from the demo BBS by YMODEM.\r\n' > "$demo/bbs/DEMO.TXT"
    head -c 65536 /dev/urandom > "$demo/bbs/DEMO.BIN"
fi
cat > "$demo/bbs/welcome.sh" <<'WELCOME'
#!/usr/bin/env bash
cd "$(dirname "$0")"
e=$'\e'
printf '%s[2J%s[1;1H%s[1;44;37m  Morvex demo BBS  %s[0m\r\n\r\n' "$e" "$e" "$e" "$e"
printf '%s[1;32mFiles:%s[0m %s\r\n\r\n' "$e" "$e" "$(ls DEMO.* | tr '\n' ' ')"
printf 'Download: type %s[1;33msb DEMO.TXT%s[0m, then press PgDn and Y.\r\n' "$e" "$e"
printf 'Upload:   type %s[1;33mrb%s[0m, then press PgUp, Y and a file name.\r\n' "$e" "$e"
printf 'Leave:    type %s[1;33mexit%s[0m, or press Alt-H to hang up.\r\n\r\n' "$e" "$e"
printf 'set enable-bracketed-paste off\n' > .inputrc
# An ANSI.SYS screen clears with ESC [ 2 J, which the ansi entry's clear does not send.
cat > .bbsrc <<'RC'
PS1='bbs$ '
alias clear='printf "\e[2J\e[H"'
RC
export TERM=ansi INPUTRC=$PWD/.inputrc
exec bash --rcfile .bbsrc --noprofile -i
WELCOME
chmod +x "$demo/bbs/welcome.sh"

# A free port on the loopback, so that only this machine can call.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" \
      "EXEC:$demo/bbs/welcome.sh,pty,setsid,ctty,stderr,sane" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
printf '1 127.0.0.1:%s\n' "$port" > "$demo/phonebook"

cat <<TEXT
Morvex demo: a BBS is listening on 127.0.0.1:$port and is number 1 in the phonebook.
In Morvex press Alt-D and dial 1. F1 lists the keys; Alt-X leaves.
Downloads land in $demo/home.
TEXT
sleep 1
cd "$demo/home"
MORVEX_COM2=modem MORVEX_PHONEBOOK="$demo/phonebook" "$morvex"
