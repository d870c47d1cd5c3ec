#!/usr/bin/env bash
# Installs what is missing, builds, lays out the demo game folder and runs
# the launcher on it twice under Wine and Xvfb: first on a machine without
# the demo's prerequisites, then again once they are installed. A third run
# is a player abroad: Windows set to English (code page 1252) and the game in
# a folder named "게임 游戏". Prints the status texts the dialog showed, what
# the launcher started, and where the screenshots are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=wine-env.sh
source "$root/scripts/wine-env.sh"
if [ "$(lorn_wine_arch)" = win32 ]; then
  echo "Running the shipped 32-bit launcher (PE32) under 32-bit Wine."
  msi_arch=x86 msi_win64=no
else
  echo "This host runs 64-bit code only: running the launcher's x86-64 twin under 64-bit Wine."
  msi_arch=x64 msi_win64=yes
fi
lorn_session demo-env
build=$LORN_RUN_BUILD

pkg=$build/demo-package
shots=$build/demo-shots
rm -rf "$pkg" "$shots"
mkdir -p "$pkg/redist" "$shots"
cp "$build/bin/demo_game.exe" "$pkg/"
cp "$build/bin/demo_installer.exe" "$pkg/redist/"
cp "$build/bin/demo_com.dll" "$pkg/"
# The package matches the launcher: an x64 package writes the 64-bit
# registry view that the 64-bit launcher tests.
(cd "$root/demo" && wixl -a "$msi_arch" -D Win64="$msi_win64" -o "$pkg/redist/demo_runtime.msi" demo_runtime.wxs)
# The launcher's files, built by lorntool from demo/demo.project.toml into
# the folder that holds the installers, the game and the COM server: the
# component list and game start file (GBK, CR LF), the deployment script and
# the package file it places in the Windows folder, the manifest of the files
# the launcher uses with rights, and launcher.exe stamped with its SHA-256.
# The twin and its x64 package draw warnings (exit code 1).
"$LORN_BUILD_DIR/lorntool-native/bin/lorntool" build "$root/demo/demo.project.toml" -o "$pkg" \
  --launcher "$build/bin/launcher.exe" >"$build/demo-package.log" || [ $? -eq 1 ] ||
  { cat "$build/demo-package.log" >&2; exit 1; }

winpath() { echo "Z:${1//\//\\}"; }

# run_once LABEL FOLDER [DIALOG GAME]: the launcher in FOLDER, its status
# line read as the dialog shows it; with DIALOG and GAME, screenshots of the
# dialog while an installer runs and of the started game, by those names.
run_once() {
  local label=$1 folder=$2 shot=${3:-} gameShot=${4:-}
  echo
  echo "== $label =="
  "$LORN_SCRIPTS/wine-run" "$build/bin/launch_watch.exe" "$(winpath "$folder")" \
    "$(winpath "$build/demo-status.txt")" </dev/null >/dev/null 2>&1 &
  local watcher=$!
  if [ -n "$shot" ]; then
    sleep 4
    import -display "$DISPLAY" -window root "$shots/$shot.png" 2>/dev/null || true
  fi
  wait "$watcher" || true
  sleep 1.5
  if [ -n "$shot" ]; then
    import -display "$DISPLAY" -window root "$shots/$gameShot.png" 2>/dev/null || true
  fi
  echo "Status line, in order:"
  tr -d '\r' <"$build/demo-status.txt" | sed 's/^/  /'
}

echo "Demo game folder: $pkg"
echo "Component list (lornRun.ini, shown in UTF-8):"
iconv -f GBK -t UTF-8 "$pkg/lornRun.ini" | tr -d '\r' | sed 's/^/  /'
echo "The complete folder, checked by lorntool:"
{ "$LORN_BUILD_DIR/lorntool-native/bin/lorntool" check "$pkg" || true; } | sed 's/^/  /'

run_once "first run" "$pkg" launcher-dialog demo-game
echo "Installed by the first run:"
if [ -f "$pkg/GameData/data.pak" ]; then echo "  GameData\\data.pak created by redist\\demo_installer.exe"; fi
if "$LORN_SCRIPTS/wine-run" reg query 'HKLM\SOFTWARE\LornDemo\Runtime' </dev/null >/dev/null 2>&1; then
  echo "  HKLM\\SOFTWARE\\LornDemo\\Runtime written by msiexec from redist\\demo_runtime.msi"
fi

echo "Applied by the deployment script (System32File_2\\reg.lorn):"
"$LORN_SCRIPTS/wine-run" reg query 'HKCU\Software\LornDemo' /s </dev/null 2>/dev/null \
  | iconv -f GBK -t UTF-8 | tr -d '\r' | grep -v '^$' | sed 's/^/  /'
windir="$WINEPREFIX/drive_c/windows"
if [ -f "$windir/lorn_demo.ini" ]; then echo "  C:\\windows\\lorn_demo.ini placed from the package"; fi
if ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/LornDemoSaves >/dev/null 2>&1; then
  echo "  %AppData%\\LornDemoSaves created"
fi

run_once "second run (everything installed)" "$pkg"

echo
echo "The game was started, once by each run, with:"
tr -d '\r' <"$pkg/demo_game.log" 2>/dev/null | sed 's/^/  /' || echo "  (not started)"

# A player abroad: a fresh machine whose Windows is set to English (ANSI code
# page 1252), the same package in a folder whose name GBK cannot hold whole.
wine_env_stop
export LORN_LOCALE=en_US.UTF-8
wine_env_start "$build/demo-env-english"
abroad="$build/demo-abroad/게임 游戏"
rm -rf "$build/demo-abroad"
mkdir -p "$abroad"
cp -r "$pkg/." "$abroad/"
rm -rf "$abroad/GameData" "$abroad/demo_game.log"
echo
echo "Windows set to English: $("$LORN_SCRIPTS/wine-run" "$build/bin/code_page.exe" </dev/null | tr -d '\r')"
run_once "third run: English Windows, folder \"게임 游戏\"" "$abroad" english-dialog english-game
echo "The game was started, once by each run, with:"
tr -d '\r' <"$abroad/demo_game.log" 2>/dev/null | sed 's/^/  /' || echo "  (not started)"

echo
echo "Screenshots: $shots/launcher-dialog.png (the dialog while an installer runs)"
echo "             $shots/demo-game.png (the game the launcher started)"
echo "             $shots/english-dialog.png, $shots/english-game.png (the same, English Windows)"
