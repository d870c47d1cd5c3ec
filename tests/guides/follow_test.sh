#!/usr/bin/env bash
# The guide follower on small guides made here: a guide it must follow to
# the end, and guides it must stop on (a failing command, an output that is
# not the one the guide shows, a block left open). Exit code 0 when the
# follower did each as it should.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/lorn-follow-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export LORN_BUILD_DIR=$tmp/build
failures=0

# follow NAME: follows $tmp/NAME.md; its output in $tmp/NAME.out.
follow() {
  bash "$here/follow.sh" "$tmp/$1.md" >"$tmp/$1.out" 2>&1
}
fail() {
  echo "follow_test: $1"
  sed 's/^/  | /' "$tmp/$2.out"
  failures=$((failures + 1))
}
expect_followed() {
  if ! follow "$1"; then fail "$1: not followed to its end" "$1"; fi
}
# expect_stopped NAME TEXT: the follower stops, and says TEXT.
expect_stopped() {
  if follow "$1"; then
    fail "$1: followed to its end, though it should have stopped" "$1"
  elif ! grep -qF -- "$2" "$tmp/$1.out"; then
    fail "$1: stopped without saying: $2" "$1"
  fi
}

# Blocks share one shell, a file block is written where the shell stands,
# a skipped block does not run, and expected outputs match with "...".
cat >"$tmp/good.md" <<'EOF'
# A guide

```sh
mkdir -p work && cd work
greeting="hello"
```

```c file=src/hello.c
int main(void) { return 0; }
```

```sh skip-test
touch skipped-block-ran
```

```sh
echo "$greeting from $(basename "$PWD")"
ls src
printf 'first\nsecond\nthird\nlast\n'
[ ! -e skipped-block-ran ] && echo "not run"
```

```text expect
hello from work
hello.c
first
...
l...t
not run
```

```toml
this = "is only shown"
```
EOF
expect_followed good
if ! cmp -s "$tmp/build/guides/good/work/src/hello.c" <(echo 'int main(void) { return 0; }'); then
  fail "good: work/src/hello.c is not the block's text" good
fi

# A command that fails stops the guide there, with the guide's line.
cat >"$tmp/failing.md" <<'EOF'
# A guide

```sh
true
false
touch after-the-failure
```

```sh
touch next-block
```
EOF
expect_stopped failing "failing.md:5: failed (exit code 1): false"
if [ -e "$tmp/build/guides/failing/after-the-failure" ] || [ -e "$tmp/build/guides/failing/next-block" ]; then
  fail "failing: commands after the failing one ran" failing
fi

# An output other than the one shown stops the guide, a line too many too.
cat >"$tmp/other.md" <<'EOF'
```sh
echo "exit code 2"
```

```text expect
exit code 1
```
EOF
expect_stopped other "no line of the output matches expected line 1: exit code 1"
cat >"$tmp/more.md" <<'EOF'
```sh
printf 'one\ntwo\n'
```

```text expect
one
```
EOF
expect_stopped more "the output has lines the expected output does not allow for"

# "..." stands for text, not for nothing at the end of a line.
cat >"$tmp/wild.md" <<'EOF'
```sh
echo "wrote 8 files"
```

```text expect
wrote ... files, ... bytes
```
EOF
expect_stopped wild "no line of the output matches expected line 1"

# A block left open is an error of the guide.
printf '```sh\necho never\n' >"$tmp/open.md"
expect_stopped open "a block opened at the end of the guide is never closed"

if [ "$failures" -eq 0 ]; then
  echo "follow_test: the follower followed and stopped as it should"
fi
exit $((failures > 0))
