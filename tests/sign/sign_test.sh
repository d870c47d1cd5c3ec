#!/usr/bin/env bash
# Authenticode signing of the shipped programs: scripts/sign.sh and the
# build's LORN_SIGN_CERT option (cmake/LornSign.cmake), with a throwaway
# self-signed code-signing certificate made here. Signs copies of the built
# launcher.exe and lorntool.exe (and the x86-64 twin's launcher.exe when it is
# built), checks the signatures with `osslsigncode verify` against that
# certificate, and checks what must fail does fail without touching the
# program. Prints gtest-style lines; scripts/test.sh counts them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LORN_BUILD_DIR:-$root/build}
sign=$root/scripts/sign.sh

passed=0
failed_names=()

missing=()
command -v osslsigncode >/dev/null || missing+=("osslsigncode (Debian package osslsigncode)")
command -v openssl >/dev/null || missing+=("openssl (Debian package openssl)")
for f in "$build/bin/launcher.exe" "$build/bin/lorntool.exe"; do
  [ -f "$f" ] || missing+=("$f (run scripts/build.sh)")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "sign_test: missing: ${missing[*]}" >&2
  echo "[  FAILED  ] 1 test, listed below:"
  echo "[  FAILED  ] sign.Prerequisites"
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lorn-sign-test.XXXXXX")
tsa_pid=""
cleanup() {
  if [ -n "$tsa_pid" ]; then
    kill "$tsa_pid" 2>/dev/null || true
    wait "$tsa_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The publisher's certificate: self-signed, for code signing only, its key
# protected by a password with a blank in it. The common name is new on
# every run, so only this run's certificate can match.
cn="Lorn Sign Test $(openssl rand -hex 6)"
pw="pw $(openssl rand -hex 12)"
certs=$tmp/certs
mkdir -m 700 "$certs"
printf '%s\n' "$pw" >"$certs/pass.txt"      # closing line break, as an editor leaves it
printf '%s\n' "$pw" >"$certs/pass-out.txt"  # openssl reads one password per file
printf 'not the password\n' >"$certs/wrong.txt"
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -subj "/CN=$cn/O=Lorn Test" \
  -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" \
  -keyout "$certs/key.pem" -passout "file:$certs/pass.txt" -out "$certs/cert.pem" 2>/dev/null
openssl pkcs12 -export -in "$certs/cert.pem" -inkey "$certs/key.pem" -name "$cn" \
  -passin "file:$certs/pass.txt" -passout "file:$certs/pass-out.txt" -out "$certs/pub.pfx"
fingerprint() { openssl x509 -noout -fingerprint -sha256 | sed 's/^.*=//'; }
cert_fp=$(fingerprint <"$certs/cert.pem")
secret=${pw#pw }  # the random part: found nowhere else by chance

checksum() { sha256sum "$1" | cut -d' ' -f1; }

# One test: its function runs in a subshell that stops at the first failed
# check (fail) or failing command.
run_test() {
  local name=$1 rc
  echo "[ RUN      ] sign.$name"
  set +e
  (
    set -eE
    trap 'echo "  line $LINENO: failed: $BASH_COMMAND"' ERR
    "test_$name"
  )
  rc=$?
  set -e
  if [ $rc -eq 0 ]; then
    echo "[       OK ] sign.$name"
    passed=$((passed + 1))
  else
    echo "[  FAILED  ] sign.$name"
    failed_names+=("sign.$name")
  fi
}
skip_test() {
  echo "[  SKIPPED ] sign.$1: $2"
}
fail() {
  echo "  $*"
  exit 1
}

# A copy of a built program in a folder of its own.
fresh_copy() {
  local src=$1 dir
  dir=$(mktemp -d "$tmp/work.XXXXXX")
  cp -p "$src" "$dir/"
  echo "$dir/$(basename "$src")"
}

# FILE carries a valid SHA-256 Authenticode signature by this run's
# certificate, and nothing of the signing run is left beside it.
expect_signed_by_test_cert() {
  local file=$1 out
  out=$(osslsigncode verify -CAfile "$certs/cert.pem" -in "$file" 2>&1) \
    || fail "$file: osslsigncode verify failed: $(grep -v '^$' <<<"$out" | tail -n 3 | tr '\n' ' ')"
  grep -q '^Signature verification: ok' <<<"$out" || fail "$file: no 'Signature verification: ok'"
  grep -q "Subject: /CN=$cn/" <<<"$out" || fail "$file: the signer is not CN=$cn"
  grep -Eq '^Message digest algorithm *: *SHA256' <<<"$out" \
    || fail "$file: the file digest is not SHA-256: $(grep 'Message digest algorithm' <<<"$out" | head -n 1)"
  # The certificate inside the signature is this run's, byte for byte.
  rm -f "$tmp/sig.pem"
  osslsigncode extract-signature -pem -in "$file" -out "$tmp/sig.pem" >/dev/null 2>&1 \
    || fail "$file: no signature to extract"
  local embedded
  embedded=$(openssl pkcs7 -in "$tmp/sig.pem" -print_certs)
  [ "$(grep -c 'BEGIN CERTIFICATE' <<<"$embedded")" -eq 1 ] \
    || fail "$file: the signature does not hold exactly one certificate"
  [ "$(fingerprint <<<"$embedded")" = "$cert_fp" ] \
    || fail "$file: the signing certificate's SHA-256 fingerprint is not this run's"
  [ -x "$file" ] || fail "$file: no longer executable"
  local left
  left=$(find "$(dirname "$file")" -mindepth 1 -name '.sign.*')
  [ -z "$left" ] || fail "temporary files left beside $file: $left"
}

# A failed run of sign.sh: non-zero exit and one line on standard error that
# says what went wrong (matching PATTERN).
expect_one_line_error() {
  local rc=$1 err=$2 pattern=$3
  [ "$rc" -ne 0 ] || fail "sign.sh exited 0"
  [ "$(grep -c '' <<<"$err")" -eq 1 ] || fail "not one line on standard error: $err"
  [[ $err == "sign.sh: "* ]] || fail "error line does not start with 'sign.sh: ': $err"
  grep -Eqi "$pattern" <<<"$err" || fail "error does not say /$pattern/: $err"
}

test_Pe32LauncherAndLorntool() {
  local launcher lorntool
  launcher=$(fresh_copy "$build/bin/launcher.exe")
  lorntool=$(fresh_copy "$build/bin/lorntool.exe")
  local before_l before_t
  before_l=$(checksum "$launcher") before_t=$(checksum "$lorntool")
  bash "$sign" --cert "$certs/pub.pfx" --pass-file "$certs/pass.txt" "$launcher" "$lorntool"
  [ "$(checksum "$launcher")" != "$before_l" ] || fail "launcher.exe was not changed"
  [ "$(checksum "$lorntool")" != "$before_t" ] || fail "lorntool.exe was not changed"
  expect_signed_by_test_cert "$launcher"
  expect_signed_by_test_cert "$lorntool"
}

test_X64Launcher() {
  local launcher
  launcher=$(fresh_copy "$build/x64/bin/launcher.exe")
  SIGN_TEST_PASSWORD=$pw bash "$sign" --cert "$certs/pub.pfx" --pass-env SIGN_TEST_PASSWORD "$launcher"
  expect_signed_by_test_cert "$launcher"
}

test_PemCertificateAndKey() {
  local launcher
  launcher=$(fresh_copy "$build/bin/launcher.exe")
  bash "$sign" --cert "$certs/cert.pem" --key "$certs/key.pem" --pass-file "$certs/pass.txt" "$launcher"
  expect_signed_by_test_cert "$launcher"
}

# The password from an environment variable reaches osslsigncode only as a
# private file that is gone afterwards: osslsigncode is run through a stand-in
# that records its command line and that file, then runs the real one.
test_PasswordStaysOffCommandLines() {
  local launcher rec=$tmp/record out
  launcher=$(fresh_copy "$build/bin/launcher.exe")
  mkdir -p "$rec"
  cat >"$rec/osslsigncode" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$rec/args"
prev=
for a in "\$@"; do
  if [ "\$prev" = -readpass ]; then
    echo "\$a" >>"$rec/pass-path"
    stat -c %a "\$a" >>"$rec/pass-mode"
    sha256sum <"\$a" | cut -d' ' -f1 >>"$rec/pass-sum"
  fi
  prev=\$a
done
exec $(command -v osslsigncode) "\$@"
EOF
  chmod +x "$rec/osslsigncode"
  out=$(OSSLSIGNCODE=$rec/osslsigncode SIGN_TEST_PASSWORD=$pw \
    bash "$sign" --cert "$certs/pub.pfx" --pass-env SIGN_TEST_PASSWORD "$launcher" 2>&1)
  expect_signed_by_test_cert "$launcher"
  [ -s "$rec/args" ] || fail "osslsigncode was not run through OSSLSIGNCODE"
  ! grep -qF -- "$secret" "$rec/args" || fail "the password is on osslsigncode's command line"
  ! grep -qF -- "$secret" <<<"$out" || fail "sign.sh printed the password: $out"
  grep -Eq -- '(^| )-h sha256( |$)' "$rec/args" || fail "not signed with -h sha256: $(cat "$rec/args")"
  [ "$(cat "$rec/pass-mode")" = 600 ] || fail "password file mode $(cat "$rec/pass-mode"), not 600"
  [ "$(cat "$rec/pass-sum")" = "$(printf '%s' "$pw" | sha256sum | cut -d' ' -f1)" ] \
    || fail "the password file does not hold exactly the password"
  [ ! -e "$(cat "$rec/pass-path")" ] || fail "password file left behind: $(cat "$rec/pass-path")"
}

test_WrongPasswordLeavesProgramUnchanged() {
  local launcher before err rc
  launcher=$(fresh_copy "$build/bin/launcher.exe")
  before=$(checksum "$launcher")
  rc=0
  err=$(bash "$sign" --cert "$certs/pub.pfx" --pass-file "$certs/wrong.txt" "$launcher" 2>&1 >/dev/null) \
    || rc=$?
  expect_one_line_error "$rc" "$err" 'wrong password'
  [ "$(checksum "$launcher")" = "$before" ] || fail "launcher.exe changed after a failed signing"
  # The PEM key the same way, run on a terminal (script): OpenSSL asks there
  # for another password when the one given is wrong, and must not.
  local cmd
  cmd=$(printf '%q ' env SIGN_TEST_PASSWORD="not the password" bash "$sign" \
    --cert "$certs/cert.pem" --key "$certs/key.pem" --pass-env SIGN_TEST_PASSWORD "$launcher")
  rc=0
  timeout 30 script -qec "$cmd 2>$(printf %q "$tmp/pem-err.txt") >/dev/null" /dev/null \
    </dev/null >/dev/null 2>&1 || rc=$?
  [ "$rc" -ne 124 ] || fail "sign.sh sat waiting on the terminal for the PEM key's password"
  err=$(cat "$tmp/pem-err.txt")
  expect_one_line_error "$rc" "$err" 'wrong password'
  [ "$(checksum "$launcher")" = "$before" ] || fail "launcher.exe changed after a failed signing"
  local left
  left=$(find "$(dirname "$launcher")" -mindepth 1 ! -name launcher.exe)
  [ -z "$left" ] || fail "files left beside launcher.exe: $left"
}

# What sign.sh refuses before signing anything: a valid program named in the
# same call stays as it was.
test_RefusalsAreOneLineErrors() {
  local launcher before
  launcher=$(fresh_copy "$build/bin/launcher.exe")
  before=$(checksum "$launcher")
  refuse() {
    local pattern=$1 rc=0 err
    shift
    err=$("$@" 2>&1 >/dev/null) || rc=$?
    expect_one_line_error "$rc" "$err" "$pattern"
    [ "$(checksum "$launcher")" = "$before" ] || fail "launcher.exe changed by: $*"
  }
  local pfx=$certs/pub.pfx pass=$certs/pass.txt
  refuse 'no-such-osslsigncode not found' \
    env OSSLSIGNCODE="$tmp/no-such-osslsigncode" bash "$sign" --cert "$pfx" --pass-file "$pass" "$launcher"
  refuse 'certificate file not found' bash "$sign" --cert "$tmp/no-such.pfx" --pass-file "$pass" "$launcher"
  refuse 'password file not found' bash "$sign" --cert "$pfx" --pass-file "$tmp/no-such.txt" "$launcher"
  refuse 'SIGN_TEST_UNSET is not set' \
    env -u SIGN_TEST_UNSET bash "$sign" --cert "$pfx" --pass-env SIGN_TEST_UNSET "$launcher"
  refuse 'password one way' bash "$sign" --cert "$pfx" "$launcher"
  refuse 'program not found' bash "$sign" --cert "$pfx" --pass-file "$pass" "$launcher" "$tmp/no-such.exe"
  printf 'not a program\n' >"$tmp/text.exe"
  refuse 'text.exe failed' bash "$sign" --cert "$pfx" --pass-file "$pass" "$tmp/text.exe"
  [ "$(cat "$tmp/text.exe")" = "not a program" ] || fail "text.exe changed"
}

test_UnsignedCopyFailsVerify() {
  local launcher out rc=0
  launcher=$(fresh_copy "$build/bin/launcher.exe")
  out=$(osslsigncode verify -CAfile "$certs/cert.pem" -in "$launcher" 2>&1) || rc=$?
  [ $rc -ne 0 ] || fail "an unsigned launcher.exe passed verification"
  grep -q 'No signature found' <<<"$out" || fail "verify did not report a missing signature: $out"
}

# A time stamp from an RFC 3161 server: a local one answering with
# `openssl ts -reply` under its own throwaway certificate.
test_TimeStamp() {
  local tsa=$tmp/tsa
  mkdir -p "$tsa"
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -noenc -subj "/CN=$cn TSA" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=critical,timeStamping" \
    -keyout "$tsa/key.pem" -out "$tsa/cert.pem" 2>/dev/null
  echo 01 >"$tsa/serial"
  cat >"$tsa/tsa.cnf" <<EOF
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = $tsa/serial
crypto_device = builtin
signer_cert = $tsa/cert.pem
signer_key = $tsa/key.pem
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
  python3 "$root/tests/sign/tsa_server.py" "$tsa/tsa.cnf" "$tsa/port" "$tsa/requests.log" \
    >"$tsa/server.log" 2>&1 &
  echo $! >"$tmp/tsa.pid"
  local tries=0
  while [ ! -s "$tsa/port" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  [ -s "$tsa/port" ] || fail "the local time-stamp server did not start"
  local url launcher out
  url=http://127.0.0.1:$(cat "$tsa/port")/
  launcher=$(fresh_copy "$build/bin/launcher.exe")
  env -u http_proxy -u HTTP_PROXY no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 \
    bash "$sign" --cert "$certs/pub.pfx" --pass-file "$certs/pass.txt" --timestamp "$url" "$launcher"
  expect_signed_by_test_cert "$launcher"
  grep -q 'openssl exit 0' "$tsa/requests.log" || fail "the time-stamp server answered no request"
  out=$(osslsigncode verify -CAfile "$certs/cert.pem" -TSA-CAfile "$tsa/cert.pem" -in "$launcher" 2>&1) \
    || fail "verify with the time-stamp server's certificate failed"
  grep -q '^Timestamp Server Signature verification: ok' <<<"$out" || fail "the time stamp did not verify"
  grep -Eq "Issuer *: /CN=$cn TSA" <<<"$out" || fail "the time stamp is not from the local server"
}

# The build option: a scratch project (the i686 toolchain, one trivial
# program) using cmake/LornSign.cmake as the launcher's build does.
test_CMakeOptionSignsAfterLink() {
  local proj=$tmp/proj out rc
  mkdir -p "$proj"
  cat >"$proj/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.20)
project(signprobe LANGUAGES C)
include("$root/cmake/LornSign.cmake")
file(WRITE \${CMAKE_BINARY_DIR}/probe.c "int main(void) { return 0; }\n")
add_executable(probe \${CMAKE_BINARY_DIR}/probe.c)
lorn_sign_target(probe)
EOF
  local tc=-DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-i686.cmake

  # Off by default: the program is built unsigned, no signing step exists.
  cmake -S "$proj" -B "$tmp/b-off" "$tc" >/dev/null
  cmake --build "$tmp/b-off" >/dev/null
  [ -f "$tmp/b-off/probe.exe" ] || fail "the unsigned build made no probe.exe"
  ! osslsigncode verify -in "$tmp/b-off/probe.exe" >/dev/null 2>&1 || fail "probe.exe signed with the option off"
  ! grep -rqF sign.sh "$tmp/b-off" || fail "a signing step exists with the option off"

  # On, the password from an environment variable: a wrong one fails the
  # build, and the next build with the right one signs.
  # The variable is set while configuring too: its value must still not
  # reach the cache or the build files.
  SIGN_TEST_PASSWORD=$pw cmake -S "$proj" -B "$tmp/b-on" "$tc" -DLORN_SIGN_CERT="$certs/pub.pfx" \
    -DLORN_SIGN_PASS_ENV=SIGN_TEST_PASSWORD >/dev/null
  rc=0
  out=$(SIGN_TEST_PASSWORD="not the password" cmake --build "$tmp/b-on" 2>&1) || rc=$?
  [ $rc -ne 0 ] || fail "the build passed with a wrong password"
  grep -q 'sign.sh: wrong password' <<<"$out" || fail "the failed build does not say why: $out"
  SIGN_TEST_PASSWORD=$pw cmake --build "$tmp/b-on" >/dev/null
  expect_signed_by_test_cert "$tmp/b-on/probe.exe"
  ! grep -rqF -- "$secret" "$tmp/b-on" || fail "the password is in the build folder"

  # A password file.
  cmake -S "$proj" -B "$tmp/b-file" "$tc" -DLORN_SIGN_CERT="$certs/pub.pfx" \
    -DLORN_SIGN_PASS_FILE="$certs/pass.txt" >/dev/null
  cmake --build "$tmp/b-file" >/dev/null
  expect_signed_by_test_cert "$tmp/b-file/probe.exe"

  # A time-stamp server reaches sign.sh's command (the signing itself with a
  # time stamp is the TimeStamp test's).
  cmake -S "$proj" -B "$tmp/b-ts" "$tc" -DLORN_SIGN_CERT="$certs/pub.pfx" \
    -DLORN_SIGN_PASS_FILE="$certs/pass.txt" -DLORN_SIGN_TIMESTAMP=http://tsa.example.invalid/rfc3161 \
    >/dev/null
  grep -rqF -- '--timestamp http://tsa.example.invalid/rfc3161' "$tmp/b-ts/CMakeFiles" \
    || fail "LORN_SIGN_TIMESTAMP does not reach sign.sh"

  # A password handed to the cache is refused and not kept.
  rc=0
  out=$(cmake -S "$proj" -B "$tmp/b-pass" "$tc" -DLORN_SIGN_CERT="$certs/pub.pfx" \
    -DLORN_SIGN_PASSWORD="$pw" 2>&1) || rc=$?
  [ $rc -ne 0 ] || fail "configuring with LORN_SIGN_PASSWORD succeeded"
  [ -f "$tmp/b-pass/CMakeCache.txt" ] || fail "no CMakeCache.txt to look into"
  ! grep -qF -- "$secret" "$tmp/b-pass/CMakeCache.txt" || fail "the password stayed in CMakeCache.txt"
}

run_test Pe32LauncherAndLorntool
if [ -f "$build/x64/bin/launcher.exe" ]; then
  run_test X64Launcher
else
  skip_test X64Launcher "no x86-64 build in $build/x64"
fi
run_test PemCertificateAndKey
run_test PasswordStaysOffCommandLines
run_test WrongPasswordLeavesProgramUnchanged
run_test RefusalsAreOneLineErrors
run_test UnsignedCopyFailsVerify
if command -v python3 >/dev/null; then
  run_test TimeStamp
  tsa_pid=$(cat "$tmp/tsa.pid" 2>/dev/null || true)
else
  skip_test TimeStamp "python3 (which serves the local time stamps) not found"
fi
run_test CMakeOptionSignsAfterLink

echo "[  PASSED  ] $passed tests."
if [ ${#failed_names[@]} -gt 0 ]; then
  echo "[  FAILED  ] ${#failed_names[@]} tests, listed below:"
  for n in "${failed_names[@]}"; do echo "[  FAILED  ] $n"; done
  exit 1
fi
