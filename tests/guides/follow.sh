#!/usr/bin/env bash
# Follows one guide of docs/ the way a reader would, and fails where the
# reader would get stuck:
#
#   tests/guides/follow.sh GUIDE.md [FOLDER]
#
# The guide's fenced blocks are taken in order and all run in ONE bash shell
# (set -euo pipefail), so a `cd`, a variable or a sourced script carries on
# to the next block, as in the reader's terminal. The shell starts in FOLDER
# (default: $LORN_BUILD_DIR/guides/<guide name>, emptied first). The info
# string of a block says what it is:
#
#   ```sh             commands: run; the first command that fails ends the
#                     run with the guide's line and the command
#   ```sh skip-test   commands the follower cannot run (a real certificate,
#                     the player's Windows): shown in the log, not run
#   ```LANG file=PATH a file the reader writes (source code, a project
#                     file): written byte for byte to PATH, relative to the
#                     shell's folder at that point
#   ```text expect    what the sh block before it prints, standard output and
#                     error together: each line must match one line of the
#                     output in order and the whole output must be matched;
#                     "..." inside a line stands for any text, a line of just
#                     "..." for any number of lines
#   any other block   an example to read (```text, ```bat, ```toml, ...): not
#                     run
#
# Two optional hooks beside this script, sourced in the same shell:
# <guide name>.before.sh before the first block, <guide name>.after.sh after
# the last. The "after" hook holds the test's own assertions of what the
# guide promises (the game started, the log says so), so that they stand
# even when the guide's text changes. The "before" hook prepares what a
# test run needs beyond the reader's terminal; the developer guide's, for
# one, starts in the checkout and narrows ctest and the fuzz run so that
# following the guide inside the test run does not run the whole suite
# again (see developer-guide.before.sh).
#
# Environment: LORN is the checkout (default: the one holding this script),
# LORN_BUILD_DIR its build folder (default: $LORN/build). The guide starts
# with LC_ALL=C.UTF-8, so that the messages it compares are the same in every
# terminal (scripts/wine-env.sh sets Wine's own locale). Exit code 0 when the
# guide was followed to its end and every expectation held.
set -uo pipefail
export LC_ALL=C.UTF-8

here=$(cd "$(dirname "$0")" && pwd)
export LORN=${LORN:-$(cd "$here/../.." && pwd)}
export LORN_BUILD_DIR=${LORN_BUILD_DIR:-$LORN/build}

if [ $# -lt 1 ] || [ ! -f "$1" ]; then
  echo "usage: follow.sh GUIDE.md [FOLDER]" >&2
  exit 2
fi
guide=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
name=$(basename "$guide" .md)
folder=${2:-$LORN_BUILD_DIR/guides/$name}
steps=$LORN_BUILD_DIR/guides/$name.steps
rm -rf "$folder" "$steps"
mkdir -p "$folder" "$steps"

# The blocks, one file each (NNN.body), and an index: number, kind, the
# guide's line of the block's first line, the path of a file block.
awk -v dir="$steps" '
  function flush() { close(body) }
  !inside && /^ *```/ {
    info = $0
    sub(/^ *```/, "", info)
    inside = 1; ++n; body = sprintf("%s/%03d.body", dir, n)
    printf "" > body
    kind = "show"; path = ""
    split(info, word, /[ \t]+/)
    if (word[1] == "sh") kind = (info ~ /(^|[ \t])skip-test([ \t]|$)/) ? "skip" : "run"
    else if (word[1] == "text" && info ~ /(^|[ \t])expect([ \t]|$)/) kind = "expect"
    for (w in word) if (word[w] ~ /^file=/) { kind = "file"; path = substr(word[w], 6) }
    printf "%03d %s %d %s\n", n, kind, NR + 1, path > (dir "/index")
    next
  }
  inside && /^ *```[ \t]*$/ { inside = 0; flush(); next }
  inside { print > body }
  END {
    if (inside) { print "follow: a block opened at the end of the guide is never closed" > "/dev/stderr"; exit 1 }
  }
' "$guide" || exit 2
touch "$steps/index"

# Matches an expect block (first file) against an output (second file).
# Prints nothing and exits 0 on a match.
match_output() {
  awk '
    function clean(s) { sub(/\r+$/, "", s); sub(/[ \t\r]+$/, "", s); return s }
    # A line with "..." wildcards; the pieces between them match leftmost,
    # the last one at the end of the line.
    function fits(pat, s,   parts, k, i, pos, p, rest, last) {
      k = split(pat, parts, /\.\.\./)
      if (k == 1) return pat == s
      if (substr(s, 1, length(parts[1])) != parts[1]) return 0
      pos = length(parts[1]) + 1
      for (i = 2; i < k; i++) {
        p = index(substr(s, pos), parts[i])
        if (p == 0) return 0
        pos += p - 1 + length(parts[i])
      }
      rest = substr(s, pos); last = parts[k]
      return length(rest) >= length(last) && substr(rest, length(rest) - length(last) + 1) == last
    }
    FNR == NR { e[++m] = clean($0); next }
    { a[++n] = clean($0) }
    END {
      while (m > 0 && e[m] == "") m--
      while (n > 0 && a[n] == "") n--
      # ok[i, j]: expected lines i.. match output lines j..
      for (j = 1; j <= n + 1; j++) ok[m + 1, j] = (j == n + 1)
      for (i = m; i >= 1; i--)
        for (j = n + 1; j >= 1; j--)
          if (e[i] == "...") ok[i, j] = ok[i + 1, j] || (j <= n && ok[i, j + 1])
          else ok[i, j] = j <= n && fits(e[i], a[j]) && ok[i + 1, j + 1]
      if (ok[1, 1]) exit 0
      # Where it went wrong: the first expected line that no line fits.
      j = 1
      for (i = 1; i <= m; i++) {
        if (e[i] == "...") continue
        for (k = j; k <= n && !fits(e[i], a[k]); k++) {}
        if (k > n) { printf "follow: no line of the output matches expected line %d: %s\n", i, e[i]; break }
        j = k + 1
      }
      if (i > m) print "follow: the output has lines the expected output does not allow for"
      exit 1
    }
  ' "$1" "$2"
}

# The follower's own shell: the guide's blocks, sourced one by one.
driver=$steps/driver.sh
{
  echo 'set -euo pipefail'
  echo "__guide=$(printf '%q' "$guide") __steps=$(printf '%q' "$steps")"
  echo "__here=$(printf '%q' "$here")"
  cat <<'DRIVER'
__line=0 __out=/dev/null __done=0 __where="the follower"
# The follower's own output; a block's goes to a file first.
exec 3>&1
__report() {
  local status=$?
  trap - EXIT ERR
  if [ "$__done" != 1 ]; then
    [ -s "$__out" ] && cat "$__out" >&3
    echo "follow: $(basename "$__guide"): stopped in $__where (exit code $status)" >&3
  fi
  # Whatever the guide started in Wine ends with the run.
  if declare -F wine_env_stop >/dev/null; then wine_env_stop >/dev/null 2>&1 || true; fi
  exit "$status"
}
trap __report EXIT
trap 'exit 143' TERM INT
set -E
# Where a command failed: the guide's line for a block, else the file's.
__failed() {
  local where=$3:$2
  [[ $3 == *.body ]] && where=$(basename "$__guide"):$((__line + $2 - 1))
  echo "follow: $where: failed (exit code $1): $4"
}
trap '__failed $? $LINENO "${BASH_SOURCE[0]:-}" "$BASH_COMMAND"' ERR
__hook() {
  local hook=$__here/$(basename "$__guide" .md).$1.sh
  if [ -f "$hook" ]; then
    echo "== $(basename "$hook") =="
    __out=$__steps/$1.out __line=0 __where=$(basename "$hook")
    # shellcheck disable=SC1090
    source "$hook" >"$__out" 2>&1
    cat "$__out"
  fi
}
__hook before
while read -r __n __kind __line __path; do
  __body=$__steps/$__n.body __where="the block at line $__line"
  case $__kind in
    run)
      echo "== $(basename "$__guide"):$__line =="
      sed 's/^/$ /' "$__body"
      __out=$__steps/$__n.out
      # shellcheck disable=SC1090
      source "$__body" >"$__out" 2>&1 </dev/null
      cat "$__out"
      __last=$__out ;;
    skip)
      echo "== $(basename "$__guide"):$__line: not run (skip-test) ==" ;;
    file)
      echo "== $(basename "$__guide"):$__line: writes $__path =="
      mkdir -p "$(dirname "$__path")"
      cp "$__body" "$__path" ;;
    expect)
      echo "== $(basename "$__guide"):$__line: expected output =="
      if [ -z "${__last:-}" ]; then
        echo "follow: an expected output with no command before it"; exit 1
      fi
      __out=/dev/null
      if ! __why=$(match_output "$__body" "$__last"); then
        echo "$__why"
        echo "-- expected:"; cat "$__body"
        echo "-- got:"; cat "$__last"
        exit 1
      fi
      echo "matches" ;;
  esac
done <"$__steps/index"
__hook after
__done=1
echo "follow: $(basename "$__guide"): followed to its end"
DRIVER
} >"$driver"

cd "$folder" || exit 2
start=$SECONDS
# match_output goes to the driver's shell with the guide.
bash -c "$(declare -f match_output); source $(printf '%q' "$driver")"
status=$?
echo "follow: $name: $((SECONDS - start)) s, exit code $status"
exit $status
