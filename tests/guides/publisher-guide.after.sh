# After the publisher's guide: what it promises, asserted apart from its
# text. The guide built the package in game/ from one project file, with
# the launcher of the build this host runs, and started the launcher three
# times, the last as a player without an administrator's token.
fail() { echo "publisher-guide: $*"; return 1; }

cmp -s game/launcher.exe "$bin/launcher.exe" || fail "game/launcher.exe is not $bin/launcher.exe"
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
