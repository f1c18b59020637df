#!/bin/sh
# Test PKI made fresh for each run: a CA, a server certificate for localhost / 127.0.0.1, and a
# second certificate from the same CA for another host name, so that a host-name mismatch is the
# only thing wrong with it (the chain itself verifies).
# usage: make-pki.sh OUTDIR [WRONG_HOST]
set -eu
out=${1:?usage: make-pki.sh OUTDIR [WRONG_HOST]}
wrong=${2:-wrong.example.test}
mkdir -p "$out"
cd "$out"
umask 077
q() { o=$("$@" 2>&1) || { echo "make-pki: failed: $*" >&2; echo "$o" >&2; exit 1; }; }

q openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Quorvel Test CA" \
  -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

# leaf NAME SAN: key + certificate signed by the CA, and NAME-chain.pem (leaf then CA) for servers
leaf() {
  q openssl req -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$1.key" -out "$1.csr"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature,keyEncipherment" \
    "extendedKeyUsage=serverAuth" "subjectAltName=$3" > "$1.ext"
  q openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
    -extfile "$1.ext" -out "$1.pem"
  cat "$1.pem" ca.pem > "$1-chain.pem"
  rm -f "$1.csr" "$1.ext"
}
leaf server localhost "DNS:localhost,IP:127.0.0.1"
leaf wronghost "$wrong" "DNS:$wrong"

# Certificates are public; keys stay root-only (servers load them before dropping privileges).
chmod 644 ca.pem server.pem server-chain.pem wronghost.pem wronghost-chain.pem
chmod 600 ca.key server.key wronghost.key
q openssl verify -CAfile ca.pem server.pem wronghost.pem
q openssl verify -CAfile ca.pem -verify_hostname localhost server.pem
if openssl verify -CAfile ca.pem -verify_hostname localhost wronghost.pem >/dev/null 2>&1; then
  echo "make-pki: $wrong certificate unexpectedly verifies for localhost" >&2; exit 1
fi
