#!/usr/bin/env bash
# The window's pair under wine (pair_test.exe), then its files checked with the Linux openssl:
# the chain verifies strictly, each certificate has the extensions a code-signing pair needs, the
# PVK files hold the certificates' keys, no other user may reach the tool's key file, the PVK
# header is the one the Linux tool writes, and the stores hold the very certificates the tool
# wrote.
#   pair_check.sh PAIR_TEST_EXE
set -euo pipefail
exe=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/pellivor-pair.XXXXXX")
trap 'rm -rf "$out"' EXIT
cn="Pellivor Pair $$"
fail() { echo "FAILED: $*" >&2; exit 1; }

PELLIVOR_WINE_OUT="Z:$out" PELLIVOR_PAIR_CN="$cn" sh "$PELLIVOR_WINE_RUN" "$PELLIVOR_BUILD_DIR" "$exe"

cd "$out"
for f in "$cn.pvk" "$cn.cer" root.cer user.cer user.pvk; do [ -s "$f" ] || fail "no $f"; done
cmp -s "$cn.cer" root.cer || fail "the Root store's certificate is not the one the tool wrote to $cn.cer"
openssl x509 -inform DER -in root.cer -out root.pem
openssl x509 -inform DER -in user.cer -out user.pem
openssl verify -x509_strict -CAfile root.pem root.pem
openssl verify -x509_strict -CAfile root.pem user.pem

root_text=$(openssl x509 -in root.pem -noout -text)
user_text=$(openssl x509 -in user.pem -noout -text)
expect() {  # expect WHAT TEXT PATTERN
  grep -qE -- "$3" <<<"$2" || fail "$1: no line matching '$3'"
}
expect root "$root_text" "Subject: CN ?= ?$cn Root Certificate"
expect root "$root_text" "Issuer: CN ?= ?$cn Root Certificate"
expect root "$root_text" "Basic Constraints: critical"
expect root "$root_text" "CA:TRUE"
expect root "$root_text" "Key Usage: critical"
expect root "$root_text" "Digital Signature, Certificate Sign, CRL Sign"
expect root "$root_text" "Code Signing"
expect root "$root_text" "Public-Key: \(1024 bit\)"
expect root "$root_text" "Signature Algorithm: sha1WithRSAEncryption"
expect user "$user_text" "Subject: CN ?= ?$cn User Certificate"
expect user "$user_text" "Issuer: CN ?= ?$cn Root Certificate"
expect user "$user_text" "CA:FALSE"
expect user "$user_text" "Code Signing"
expect user "$user_text" "Public-Key: \(2048 bit\)"
ski=$(openssl x509 -in root.pem -noout -ext subjectKeyIdentifier | tail -1 | tr -d ' ')
aki=$(openssl x509 -in user.pem -noout -ext authorityKeyIdentifier | grep -v "Authority Key" | head -1 | tr -d ' ' | sed 's/^keyid://')
[ -n "$ski" ] && [ "$ski" = "$aki" ] || fail "the user certificate's authority key identifier ($aki) is not the root's ($ski)"

# Wine makes a new file's Unix mode from the DACL it is created with: the key file that the tool
# made private to its user lets no other user at it. (Wine gives an entry for the user the group
# bits as well, as the umask leaves them, so only the others' bits say something here.)
mode=$(stat -c %a "$cn.pvk")
(( (8#$mode & 8#007) == 0 )) || fail "$cn.pvk has mode $mode: other users may reach the key"

# The PVK files hold the certificates' keys.
[ "$(openssl rsa -inform PVK -in "$cn.pvk" -pubout 2>/dev/null)" = "$(openssl x509 -in root.pem -noout -pubkey)" ] ||
  fail "$cn.pvk does not hold the root's key"
[ "$(openssl rsa -inform PVK -in user.pvk -pubout 2>/dev/null)" = "$(openssl x509 -in user.pem -noout -pubkey)" ] ||
  fail "the key linked to the user certificate is not its key"
# The header the Linux tool writes for a signature key: magic, reserved, key type 2, not
# encrypted, no salt, the blob's length; the blob says PRIVATEKEYBLOB v2, CALG_RSA_SIGN.
header=$(head -c 32 "$cn.pvk" | od -An -tx1 | tr -d ' \n')
length=$(( $(stat -c %s "$cn.pvk") - 24 ))
want="1ef1b5b0""00000000""02000000""00000000""00000000"$(printf '%02x%02x%02x%02x' $((length & 255)) $(((length >> 8) & 255)) $(((length >> 16) & 255)) 0)"0702000000240000"
[ "$header" = "$want" ] || fail "the PVK header is $header, not $want"
echo "pair_check: the chain, the extensions, the keys and the PVK header are as on Linux"
