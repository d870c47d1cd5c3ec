# After the publisher's guide: what it promises, asserted apart from its
# text. The guide built the package in game/ from one project file, with
# the launcher of the build this host runs, and started the launcher three
# times, the last as a player without an administrator's token.
fail() { echo "publisher-guide: $*"; return 1; }

# A package's launcher is the build's with its stamp filled in: the
# manifest's SHA-256 after the stamp's 16-byte head, and the PE checksum
# made anew; no other byte differs.
magic=$(printf 'lorn-stamp 1\0\0\0\0' | od -An -v -tx1 | tr -d ' \n')
stamped_from() {
  local package=$1 built=$2 changed digest hex
  [ "$(stat -c %s "$package/launcher.exe")" = "$(stat -c %s "$built")" ] ||
    { fail "$package/launcher.exe is not the size of $built"; return 1; }
  changed=$(cmp -l "$package/launcher.exe" "$built" | wc -l || true)
  [ "$changed" -le 36 ] ||
    { fail "$package/launcher.exe differs from $built in $changed bytes, more than a stamp and a checksum"; return 1; }
  digest=$(sha256sum "$package/System32File_2/manifest.txt" | cut -d' ' -f1)
  hex=$(od -An -v -tx1 "$package/launcher.exe" | tr -d ' \n')
  [[ $hex == *"$magic$digest"* ]] ||
    fail "$package/launcher.exe does not hold the manifest's SHA-256 as its stamp"
}
stamped_from game "$bin/launcher.exe"
# The players' package signed after its build, and built again from that
# signed launcher: the signature went whole, and the stamp stayed.
osslsigncode verify -in players/launcher.exe -CAfile certs/cert.pem >/dev/null 2>&1 ||
  fail "players/launcher.exe is not signed"
if osslsigncode verify -in players-again/launcher.exe -CAfile certs/cert.pem >/dev/null 2>&1; then
  fail "players-again/launcher.exe kept a signature"
fi
stamped_from players-again "$build/bin/launcher.exe"
[ -f game/GameData/data.pak ] || fail "the data installer did not run: no game/GameData/data.pak"
tr -d '\r' <game/started.txt | grep -qx 'started with: -window' || fail "the game did not start with -window"

# The last launch's log: every component installed, nothing to do, no
# rights asked, the game started.
log=$(iconv -f GBK -t UTF-8 game/Log/launcher\ *.log | tr -d '\r')
for line in \
  'component 1: 1 (游戏运行库); section: Runtime; test: regread SOFTWARE\MyGame\Runtime; verdict: installed' \
  'component 2: 2 (游戏数据包); section: GameData; test: filefind GameData\data.pak; verdict: installed' \
  "rights: no work; asked: no, no work; game: by this process, with the player's rights" \
  'result: started'; do
  grep -qF -- "$line" <<<"$log" || fail "the launch log lacks: $line"
done
echo "publisher-guide: the package's launcher started the game, and its log says so"
