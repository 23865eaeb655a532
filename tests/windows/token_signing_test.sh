#!/usr/bin/env bash
# Signing with a key that never leaves its token, as a publicly trusted
# code-signing certificate's key must be kept: a SoftHSM2 token of the
# test's own makes the key pair, the certificate is made with the key on
# it, and the exe and MSI signed through its PKCS#11 URI verify. No file
# of the test holds a private key; a wrong PIN or object fails.
# Usage: token_signing_test.sh SOURCE_DIR EXE ZIP END_INSTALLED WORK_DIR
set -euo pipefail
source "$(dirname "$0")/../support/test_script.sh"
source_dir=$1
exe=$2
zip=$3
end_installed=$4
work=$5
command -v osslsigncode >/dev/null || skip "no osslsigncode (package osslsigncode)"
command -v softhsm2-util >/dev/null || skip "no softhsm2-util (package softhsm2)"
command -v pkcs11-tool >/dev/null || skip "no pkcs11-tool (package opensc)"
module=$(compgen -G '/usr/lib/softhsm/libsofthsm2.so' || compgen -G '/usr/lib/*/softhsm/libsofthsm2.so' | head -n 1) ||
    skip "no SoftHSM2 module"
compgen -G '/usr/lib/*/engines-3/pkcs11.so' >/dev/null || skip "no PKCS#11 engine (package libengine-pkcs11-openssl)"
rm -rf "$work"
mkdir -p "$work/tokens"
trap 'rm -rf "$work"' EXIT
# The token's store in the build tree, not the machine's.
export SOFTHSM2_CONF=$work/softhsm2.conf
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$work" >"$SOFTHSM2_CONF"
softhsm2-util --init-token --free --label hestrum-release --pin 2468 --so-pin 13579 >/dev/null
pkcs11-tool --module "$module" --token-label hestrum-release --login --pin 2468 \
    --keypairgen --key-type rsa:3072 --label signer --id 01 >"$work/keygen.log" 2>&1 ||
    fail "the token made no key: $(cat "$work/keygen.log")"
key="pkcs11:token=hestrum-release;object=signer;type=private"
PKCS11_MODULE_PATH=$module openssl req -new -x509 -days 3 -subj "/CN=hestrum token signer" \
    -addext keyUsage=digitalSignature -addext extendedKeyUsage=codeSigning \
    -engine pkcs11 -keyform engine -key "$key;pin-value=2468" -out "$work/cert.pem" >"$work/req.log" 2>&1 ||
    fail "no certificate from the token's key: $(cat "$work/req.log")"

export HESTRUM_AUTHENTICODE_CERT=$work/cert.pem HESTRUM_AUTHENTICODE_KEY=$key HESTRUM_PKCS11_MODULE=$module
export HESTRUM_PKCS11_PIN=2468
"$source_dir/packaging/authenticode.py" --in "$exe" --out "$work/hestrum.exe" --epoch 0 \
    >"$work/sign.log" 2>&1 || fail "signing through the token failed: $(cat "$work/sign.log")"
SOURCE_DATE_EPOCH=0 "$source_dir/packaging/msi.py" --zip "$zip" --version 0 \
    --product-version 0.0.0.0 --manufacturer test --description test --end-installed "$end_installed" \
    --out "$work/hestrum.msi" >"$work/msi.log" 2>&1 || fail "no MSI signed through the token: $(cat "$work/msi.log")"
for file in hestrum.exe hestrum.msi; do
    osslsigncode verify -CAfile "$work/cert.pem" -in "$work/$file" >"$work/verify.log" 2>&1 ||
        fail "$file, signed through the token, does not verify: $(tail -n 8 "$work/verify.log")"
    grep -q "Subject: /CN=hestrum token signer" "$work/verify.log" || fail "$file is not signed by the token's certificate"
    echo "$file through $key: $(grep -E '^Signature verification' "$work/verify.log")"
done

# The signature is the token's key's: the certificate's public key is the
# one the token holds.
pkcs11-tool --module "$module" --token-label hestrum-release --read-object --type pubkey --label signer \
    -o "$work/token-public.der" >/dev/null 2>&1
openssl x509 -in "$work/cert.pem" -pubkey -noout | openssl pkey -pubin -outform der >"$work/cert-public.der"
cmp -s "$work/token-public.der" "$work/cert-public.der" || fail "the certificate's key is not the token's"

# Nothing the test wrote holds a private key: it stays on the token, whose
# store keeps it encrypted under the PIN.
! grep -rlE -- "-----BEGIN (RSA |ENCRYPTED )?PRIVATE KEY-----" "$work" >"$work/keys.log" ||
    fail "a private key in a file: $(cat "$work/keys.log")"

# A wrong PIN, or an object the token does not hold, fails.
for case in "HESTRUM_PKCS11_PIN=1111" "HESTRUM_AUTHENTICODE_KEY=pkcs11:token=hestrum-release;object=other;type=private"; do
    rm -f "$work/bad.exe"
    ! env "$case" "$source_dir/packaging/authenticode.py" --in "$exe" --out "$work/bad.exe" \
        --epoch 0 >"$work/bad.log" 2>&1 || fail "signed with $case"
    [[ ! -e $work/bad.exe ]] || fail "with $case, a file was left as if signed"
done
! env -u HESTRUM_PKCS11_MODULE "$source_dir/packaging/authenticode.py" --in "$exe" \
    --out "$work/bad.exe" --epoch 0 >"$work/bad.log" 2>&1 || fail "signed through a URI with no module named"
grep -q "HESTRUM_PKCS11_MODULE" "$work/bad.log" || fail "a URI with no module fails otherwise: $(cat "$work/bad.log")"
echo "the exe and the MSI signed by a key on a SoftHSM2 token through its PKCS#11 URI, and no key in a file"
