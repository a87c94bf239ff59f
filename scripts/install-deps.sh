#!/usr/bin/env bash
# Installs what building and testing Morvex needs, from Debian's packages, when missing.
# Usage: scripts/install-deps.sh [build|test|bench]
set -euo pipefail
need=${1:-test}

packages=()
want() {  # want COMMAND-OR-FILE PACKAGE
    if [[ $1 == /* ]]; then [[ -e $1 ]] || packages+=("$2"); else command -v "$1" >/dev/null 2>&1 || packages+=("$2"); fi
}
want cmake cmake
want ninja ninja-build
want g++ g++
want /usr/include/gtest/gtest.h libgtest-dev
want /usr/include/ncursesw/curses.h libncurses-dev
want pkg-config pkg-config
want /usr/include/vterm.h libvterm-dev
if [[ $need == test || $need == bench ]]; then
    want sx lrzsz
    want socat socat
    want tmux tmux
    want picocom picocom
    want man man-db
    want nroff groff-base
    want clang++ clang
    want /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a libclang-rt-14-dev
fi
if [[ $need == bench ]]; then
    want tio tio
    want /usr/lib/python3/dist-packages/xmodem/__init__.py python3-xmodem
fi

(( ${#packages[@]} == 0 )) && exit 0
if [[ $(id -u) -ne 0 ]]; then
    echo "Morvex needs these Debian packages: ${packages[*]}" >&2
    echo "Install them with: sudo apt-get install ${packages[*]}" >&2
    exit 1
fi
echo "Installing ${packages[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${packages[@]}" >/dev/null
