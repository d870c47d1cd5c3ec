# Sourced by test.sh, demo.sh and bench.sh: building, and a throwaway Wine
# prefix with code page 936, a private X display and Wine's virtual desktop.
#
#   lorn_prepare         install what is missing, build both programs
#   lorn_wine_arch       win32 where this host runs 32-bit code, else win64
#   lorn_arch_build DIR ARCH
#                        the build folder of ARCH's programs below DIR
#   lorn_check_wine ARCH fail with one line when ARCH's Wine cannot run
#   lorn_session NAME    lorn_prepare quietly, then wine_env_start in NAME
#                        of the build this host runs (LORN_RUN_BUILD), stopped
#                        when the shell exits
#   wine_env_start DIR   make DIR/prefix from a booted template, start Xvfb;
#                        the prefix is 32-bit, or 64-bit when LORN_WINEARCH
#                        is win64; Wine's code pages come from LORN_LOCALE
#   wine_env_stop        stop wineserver and Xvfb

LORN_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=host.sh
source "$LORN_SCRIPTS/host.sh"

# Installs what is missing (as root) and builds into $LORN_BUILD_DIR, or
# build/ beside the scripts.
lorn_prepare() {
  LORN_BUILD_DIR=${LORN_BUILD_DIR:-$(cd "$LORN_SCRIPTS/.." && pwd)/build}
  export LORN_BUILD_DIR
  if [ "$(id -u)" -eq 0 ]; then
    bash "$LORN_SCRIPTS/setup.sh"
  fi
  bash "$LORN_SCRIPTS/build.sh"
}

lorn_wine_arch() {
  if lorn_host_runs_32bit; then echo win32; else echo win64; fi
}

lorn_arch_build() {
  if [ "$2" = win64 ]; then echo "$1/x64"; else echo "$1"; fi
}

lorn_check_wine() {
  if [ "$1" = win64 ]; then
    [ -x /usr/lib/wine/wine64 ] && return 0
    echo "wine: no Wine can run here: /usr/lib/wine/wine64 is missing (Debian package wine64)" >&2
  else
    [ -x /usr/lib/wine/wine ] && return 0
    echo "wine: no 32-bit Wine here: /usr/lib/wine/wine is missing (Debian package wine32:i386)" >&2
  fi
  return 1
}

export WINEDEBUG=-all
# Code page 936 unless LORN_LOCALE names another locale (see wine-run).
export LC_ALL=${LORN_LOCALE:-zh_CN.UTF-8}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

_wine() { "$LORN_SCRIPTS/wine-run" "$@" </dev/null >/dev/null 2>&1; }

# What the template is made with; a template of another version is made anew.
LORN_TEMPLATE_VERSION=2

# Windows links its dialog fonts to the CJK fonts it ships, so Chinese text
# shows on a Windows of any language; Wine links them so only under a CJK
# locale, and writes its own links anew when it starts. Each session does as
# Windows does, with the CJK font setup.sh installs.
_wine_font_links() {
  local reg=$1/font-links.reg
  local link="wqy-microhei.ttc,WenQuanYi Micro Hei" hex="" i
  for ((i = 0; i < ${#link}; i++)); do hex+=$(printf '%02x,' "'${link:i:1}"); done
  hex+="00,00"
  {
    echo 'REGEDIT4'
    echo
    echo '[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]'
    for font in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" "Segoe UI"; do
      echo "\"$font\"=hex(7):$hex"
    done
  } >"$reg"
  _wine regedit "Z:${reg//\//\\}"
}

# Boots a prefix once and keeps it as a template beside the build.
_wine_template() {
  local template=$1
  [ "$(cat "$template/.ready" 2>/dev/null)" = "$LORN_TEMPLATE_VERSION" ] && return 0
  rm -rf "$template"
  mkdir -p "$template"
  if [ "$WINEARCH" = win64 ]; then
    echo "wine: booting a 64-bit prefix (first run only)" >&2
  else
    echo "wine: booting a 32-bit prefix (first run only)" >&2
  fi
  WINEPREFIX=$template _wine wineboot -i || true
  WINEPREFIX=$template wineserver -w
  local reg="$template/setup.reg"
  # No crash dialog: a crashing program must end, not wait for a click.
  # The virtual desktop draws the frame and keeps FindWindowA working.
  cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"

REG
  WINEPREFIX=$template _wine regedit "Z:${reg//\//\\}"
  WINEPREFIX=$template wineserver -w
  rm -f "$reg"
  # User folders must not point into the real home.
  local user
  for user in "$template"/drive_c/users/*; do
    [ -d "$user" ] || continue
    local link
    for link in "$user"/*; do
      if [ -L "$link" ]; then
        rm -f "$link"
        mkdir -p "$link"
      fi
    done
  done
  echo "$LORN_TEMPLATE_VERSION" >"$template/.ready"
}

lorn_session() {
  lorn_prepare >/dev/null
  export LORN_WINEARCH
  LORN_WINEARCH=$(lorn_wine_arch)
  lorn_check_wine "$LORN_WINEARCH" || exit 1
  LORN_RUN_BUILD=$(lorn_arch_build "$LORN_BUILD_DIR" "$LORN_WINEARCH")
  trap wine_env_stop EXIT
  wine_env_start "$LORN_RUN_BUILD/$1"
}

wine_env_start() {
  local dir=$1
  export LC_ALL=${LORN_LOCALE:-zh_CN.UTF-8}
  export LORN_WINEARCH=${LORN_WINEARCH:-win32}
  export WINEARCH=$LORN_WINEARCH
  mkdir -p "$dir"
  # Wine takes only an absolute prefix.
  dir=$(cd "$dir" && pwd)
  local template
  template="$(cd "$dir/.." && pwd)/wine-template"
  _wine_template "$template"
  rm -rf "$dir/prefix"
  cp -a "$template" "$dir/prefix"
  export WINEPREFIX="$dir/prefix"

  # A private display; -displayfd picks a free number.
  local fifo="$dir/xvfb.fd"
  rm -f "$fifo"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  LORN_XVFB_PID=$!
  local num
  read -r num <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$num"

  wineserver -p
  # Wine's background services would otherwise hold the first caller's
  # output pipe open.
  _wine cmd /c exit 0
  _wine_font_links "$dir"
}

wine_env_stop() {
  timeout 10 wineserver -w 2>/dev/null || wineserver -k 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  if [ -n "${LORN_XVFB_PID:-}" ]; then
    kill "$LORN_XVFB_PID" 2>/dev/null || true
    wait "$LORN_XVFB_PID" 2>/dev/null || true
    LORN_XVFB_PID=
  fi
}
