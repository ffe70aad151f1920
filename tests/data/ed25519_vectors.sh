#!/usr/bin/env bash
# Made ed25519_vectors.txt once; the tests only read that file and never run openssl.
#   bash ed25519_vectors.sh make     - a fresh openssl key pair and its signature of `message`
#   bash ed25519_vectors.sh verify   - checks both signatures in the file with openssl
# The "ours" signature is the one our admin_sign_payload made with `ours.private`.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
file=$here/ed25519_vectors.txt
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

get() { sed -n "s/^$1 //p" "$file"; }
b64u_encode() { base64 -w0 | tr '+/' '-_'; }
b64u_decode() { tr -- '-_' '+/' | base64 -d; }
# Raw 32-byte keys in DER form (RFC 8410 prefixes) so openssl can load them.
pub_der() { { printf '\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00'; b64u_decode; } > "$1"; }

get message | tr -d '\n' > "$work/msg.bin"

case "${1:-verify}" in
  make)
    openssl genpkey -algorithm ed25519 -out "$work/key.pem"
    openssl pkeyutl -sign -inkey "$work/key.pem" -rawin -in "$work/msg.bin" -out "$work/sig.bin"
    echo "openssl.private $(openssl pkey -in "$work/key.pem" -outform DER | tail -c 32 | b64u_encode)"
    echo "openssl.public $(openssl pkey -in "$work/key.pem" -pubout -outform DER | tail -c 32 | b64u_encode)"
    echo "openssl.signature $(b64u_encode < "$work/sig.bin")"
    ;;
  verify)
    for who in openssl ours; do
      get "$who.public" | pub_der "$work/pub.der"
      get "$who.signature" | b64u_decode > "$work/sig.bin"
      openssl pkeyutl -verify -pubin -keyform DER -inkey "$work/pub.der" -rawin \
        -in "$work/msg.bin" -sigfile "$work/sig.bin"
    done
    ;;
esac
