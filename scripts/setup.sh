#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, only what is missing.
# Non-interactive; safe to run again.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "setup.sh: run as root (it installs Debian packages)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# shellcheck source=host.sh
source "$(dirname "$0")/host.sh"

# Both cross compilers (the shipped PE32 program and its x86-64 twin) and
# 64-bit Wine everywhere; 32-bit Wine only where this host can run it.
pkgs=(
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  g++-mingw-w64-x86-64 mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
  cmake make googletest
  wine wine64
  xvfb xauth x11-utils fonts-wqy-microhei locales
  msitools wixl imagemagick
  clang libclang-rt-14-dev
  libtomlplusplus-dev
  osslsigncode openssl python3
)

if lorn_host_runs_32bit; then
  pkgs+=(wine32:i386)
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
  fi
fi

missing=()
for p in "${pkgs[@]}"; do
  name=${p%%:*}
  arch=${p#*:}; [ "$arch" = "$p" ] && arch=""
  if [ -n "$arch" ]; then
    st=$(dpkg-query -W -f='${Status}' "$name:$arch" 2>/dev/null || true)
  else
    st=$(dpkg-query -W -f='${Status}' "$name" 2>/dev/null || true)
  fi
  case "$st" in *"install ok installed"*) ;; *) missing+=("$p") ;; esac
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
elif [ "${need_update:-0}" = 1 ]; then
  apt-get update -q
fi

# The locales whose ANSI code pages the tests run Wine under: zh_CN.UTF-8
# (936, the players the launcher was made for), en_US.UTF-8 (1252) and
# ja_JP.UTF-8 (932). Wine takes its code pages from them; file names in
# other scripts are found only under a locale the system has.
LORN_LOCALES=(zh_CN.UTF-8 en_US.UTF-8 ja_JP.UTF-8)
missing_locales=()
for loc in "${LORN_LOCALES[@]}"; do
  short=$(echo "${loc%%.*}.utf8" | tr 'A-Z' 'a-z')
  locale -a 2>/dev/null | tr 'A-Z' 'a-z' | grep -qx "$short" || missing_locales+=("$loc")
done
if [ ${#missing_locales[@]} -gt 0 ]; then
  if [ -f /etc/locale.gen ]; then
    for loc in "${missing_locales[@]}"; do
      sed -i "s/^# *\($loc UTF-8\)/\1/" /etc/locale.gen
      grep -q "^$loc UTF-8" /etc/locale.gen || echo "$loc UTF-8" >> /etc/locale.gen
    done
  fi
  locale-gen >/dev/null 2>&1 || true
fi

echo "setup: done"
