#!/usr/bin/env bash
# Makes the test-only TLS material used by tests/support/TlsTestServer. Run once; the
# results are committed so every test run uses the same files. Nothing here is secret:
# these keys protect nothing but loopback connections inside the test suite.
#
#   ca.pem / ca.key             the test CA that the tests trust explicitly
#   server.pem / server.key     127.0.0.1 and localhost, issued by the test CA
#   untrusted.pem / untrusted.key
#                               127.0.0.1 and localhost, self-issued: nobody trusts it
#
# Validity is a fixed window (2020 to 2120) rather than "from now", so a machine whose
# clock runs behind the one that made the files still accepts them.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
start=20200101000000Z
end=21200101000000Z

cat > "$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/index.txt
new_certs_dir = $work
serial = $work/serial
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[any]
commonName = supplied
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
touch "$work/index.txt"
echo 1000 > "$work/serial"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
sign() { # csr, out, extensions, extra options...
  local csr=$1 out=$2 ext=$3; shift 3
  openssl ca -batch -config "$work/ca.cnf" -notext -startdate $start -enddate $end \
    -extensions "$ext" -in "$csr" -out "$out" "$@"
}

key ca.key
openssl req -new -key ca.key -subj "/CN=Meterline Test CA" -out "$work/ca.csr"
sign "$work/ca.csr" ca.pem ca_ext -selfsign -keyfile ca.key

key server.key
openssl req -new -key server.key -subj "/CN=127.0.0.1" -out "$work/server.csr"
sign "$work/server.csr" server.pem server_ext -cert ca.pem -keyfile ca.key

key untrusted.key
openssl req -new -key untrusted.key -subj "/CN=127.0.0.1" -out "$work/untrusted.csr"
sign "$work/untrusted.csr" untrusted.pem server_ext -selfsign -keyfile untrusted.key
