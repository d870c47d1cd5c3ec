#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256):
#
#   scripts/sign.sh --cert CERT [--key KEY] (--pass-file FILE | --pass-env VAR)
#                   [--timestamp URL] PROGRAM.exe [PROGRAM.exe...]
#
#   --cert CERT       the publisher's certificate: a PKCS#12 file (.pfx/.p12)
#                     holding the key and its chain, or with --key a PEM file
#                     holding the certificate and its chain
#   --key KEY         the PEM private key that goes with a PEM CERT
#   --pass-file FILE  the password is the content of FILE (a closing line
#                     break is ignored)
#   --pass-env VAR    the password is the value of the environment variable VAR
#   --timestamp URL   an RFC 3161 time-stamp server; a time-stamped signature
#                     stays valid after the certificate expires
#
# The password never goes on a command line: osslsigncode reads it from a
# file, and a password taken from VAR is written to a private temporary file
# (mode 0600) that is removed when the script ends. Each program is signed
# into a temporary file beside it which then replaces it; a program that
# fails to sign is left as it was. Everything is checked before the first
# program is signed. Errors are one line on standard error, exit code 1.
#
# OSSLSIGNCODE names the signing tool (default: osslsigncode on the PATH).
# The build calls this script after linking when LORN_SIGN_CERT is set
# (cmake/LornSign.cmake).
set -euo pipefail

die() {
  echo "sign.sh: $*" >&2
  exit 1
}

usage="usage: sign.sh --cert CERT [--key KEY] (--pass-file FILE | --pass-env VAR) [--timestamp URL] PROGRAM..."

cert="" key="" pass_file="" pass_env="" timestamp=""
have_pass_file=0 have_pass_env=0
programs=()
while [ $# -gt 0 ]; do
  case $1 in
    --cert|--key|--pass-file|--pass-env|--timestamp)
      [ $# -ge 2 ] || die "$1 needs a value ($usage)"
      case $1 in
        --cert) cert=$2 ;;
        --key) key=$2 ;;
        --pass-file) pass_file=$2; have_pass_file=1 ;;
        --pass-env) pass_env=$2; have_pass_env=1 ;;
        --timestamp) timestamp=$2 ;;
      esac
      shift 2 ;;
    -h|--help)
      echo "$usage"
      exit 0 ;;
    --)
      shift
      programs+=("$@")
      break ;;
    -*)
      die "unknown option $1 ($usage)" ;;
    *)
      programs+=("$1")
      shift ;;
  esac
done

[ -n "$cert" ] || die "no certificate given ($usage)"
[ ${#programs[@]} -gt 0 ] || die "no program to sign given ($usage)"
[ $((have_pass_file + have_pass_env)) -eq 1 ] \
  || die "give the password one way: --pass-file FILE or --pass-env VAR"

tool=${OSSLSIGNCODE:-osslsigncode}
command -v "$tool" >/dev/null 2>&1 \
  || die "$tool not found: install the Debian package osslsigncode (or set OSSLSIGNCODE)"

readable() { [ -n "$1" ] && [ -f "$1" ] && [ -r "$1" ]; }
readable "$cert" || die "certificate file not found or not readable: $cert"
if [ -n "$key" ]; then
  readable "$key" || die "key file not found or not readable: $key"
fi
if [ $have_pass_file -eq 1 ]; then
  readable "$pass_file" || die "password file not found or not readable: $pass_file"
else
  # Only a plain name: anything else would be evaluated by ${!name}.
  [[ $pass_env =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || die "not an environment variable name: '$pass_env'"
  [ -n "${!pass_env:-}" ] || die "environment variable $pass_env is not set or empty (it should hold the password)"
fi
for program in "${programs[@]}"; do
  [ -f "$program" ] || die "program not found: $program"
  { [ -r "$program" ] && [ -w "$program" ]; } || die "program not readable and writable: $program"
  [ -w "$(dirname "$program")" ] || die "cannot write beside $program (the signed copy goes there first)"
done

# Temporary files: the password file (from VAR) and one folder per program
# for the signed copy; all removed however the script ends.
temps=()
cleanup() {
  if [ ${#temps[@]} -gt 0 ]; then
    rm -rf -- "${temps[@]}"
  fi
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

if [ $have_pass_env -eq 1 ]; then
  umask 077
  pass_file=$(mktemp "${TMPDIR:-/tmp}/lorn-sign-pass.XXXXXX")
  temps+=("$pass_file")
  chmod 600 "$pass_file"
  # printf is a shell builtin: the password is on no command line.
  printf '%s' "${!pass_env}" >"$pass_file"
fi

if [ -n "$key" ]; then
  keyargs=(-certs "$cert" -key "$key")
else
  keyargs=(-pkcs12 "$cert")
fi
tsargs=()
if [ -n "$timestamp" ]; then
  tsargs=(-ts "$timestamp")
fi

# The line of osslsigncode's output that says what went wrong: the first
# that reads as a failure, leaving out its bare "Failed" and OpenSSL's error
# queue; else the last line that is neither.
reason() {
  local out=$1 line picked=""
  while IFS= read -r line; do
    case $line in
      ""|Failed|Succeeded) continue ;;
    esac
    [[ $line =~ ^[0-9A-Fa-f]+:error: ]] && continue
    if [[ ${line,,} =~ fail|error|unsupported|wrong|not\ supported|cannot|unable ]]; then
      echo "$line"
      return
    fi
    picked=$line
  done <<<"$out"
  echo "${picked:-osslsigncode exited with an error}"
}

for program in "${programs[@]}"; do
  dir=$(dirname "$program")
  work=$(mktemp -d "$dir/.sign.XXXXXX")
  temps+=("$work")
  signed=$work/$(basename "$program")
  # Its own session and no input: a PEM key whose password is wrong makes
  # OpenSSL ask on the terminal, which would hang a build.
  if ! out=$(setsid -w "$tool" sign -h sha256 "${keyargs[@]}" -readpass "$pass_file" \
      "${tsargs[@]}" -in "$program" -out "$signed" </dev/null 2>&1); then
    why=$(reason "$out")
    if [[ ${out,,} == *"wrong password"* || $out == *"mac verify failure"* ]]; then
      die "wrong password for $cert${key:+ / $key} (osslsigncode: $why)"
    fi
    die "signing $program failed: $why"
  fi
  [ -s "$signed" ] || die "signing $program failed: osslsigncode wrote nothing"
  chmod --reference="$program" "$signed"
  mv -f -- "$signed" "$program"
  echo "sign.sh: signed $program${timestamp:+ (time-stamped by $timestamp)}"
done
