#!/usr/bin/env bash
# Installs what the build and the tests need, when it is missing.
set -euo pipefail
packages=(g++ clang cmake ninja-build libgtest-dev libgmock-dev tmux less vim lhasa jlha-utils zsh fish nasm libunicorn-dev mtools dosfstools pkg-config libsmbclient-dev samba smbclient libkeyutils-dev nnn strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null; then
    echo "setup: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null || true
    apt-get install -y -qq "${missing[@]}" >/dev/null
  elif command -v sudo >/dev/null && command -v apt-get >/dev/null; then
    echo "setup: installing ${missing[*]} with sudo" >&2
    sudo apt-get update -qq >/dev/null || true
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "setup: please install these packages: ${missing[*]}" >&2
    exit 1
  fi
fi
