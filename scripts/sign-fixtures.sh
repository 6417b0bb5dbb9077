#!/usr/bin/env bash
# Makes the Authenticode fixtures: copies of a payload module signed by throwaway
# publishers under a throwaway CA, one left unsigned and one tampered with after signing.
#
# Usage: sign-fixtures.sh <payload.dll> <output dir> <key dir> <publisher 1 name> <publisher 2 name>
#                         [<module.dll>...]
#
# Every key is made afresh in <key dir>, which lies in the build tree; no key is ever
# committed. Outputs in <output dir>:
#   one.dll, two.dll    signed by publisher 1 / publisher 2
#   other.dll           signed by a publisher that no build accepts
#   long_name.dll       signed by a publisher whose name is publisher 2's followed by more
#                       text, so that its first 127 characters are publisher 2's name
#   name_alike_ca.dll   signed by another publisher whose CA (carried in the signature)
#                       has publisher 1's name as its subject
#   unsigned.dll        the payload as built
#   tampered.dll        one.dll with one byte changed after signing
#   nul_name.dll        signed by a publisher whose name is publisher 1's, a NUL, then more
#   fullwidth.dll       signed by a publisher whose name is publisher 1's with its first
#                       letter in its fullwidth form (U+FF21-U+FF3A), a look-alike that
#                       best-fit conversion to the ANSI code page turns into the letter
#   trust_payload.dll   signed by publisher 1, under the payload's own file name
#   cabinet.cab         a cabinet file (no program image) signed by publisher 1, which the
#                       trust service accepts unless it is told to judge a program image
#   <module>_one.dll    each further module given, signed by publisher 1
set -euo pipefail

if [ $# -lt 5 ]; then
  echo "usage: $0 <payload.dll> <output dir> <key dir> <publisher 1 name> <publisher 2 name> [<module.dll>...]" >&2
  exit 2
fi
payload=$1 out=$2 keys=$3 name1=$4 name2=$5
shift 5

rm -rf "$keys"
mkdir -p "$out" "$keys"
chmod 700 "$keys"

# Display names longer than X.509's customary 64 characters are part of the tests, so
# openssl's length limit for common names is lifted.
cat >"$keys/openssl.cnf" <<'EOF'
openssl_conf = init
[init]
stbl_section = string_table
[string_table]
commonName = min:1,max:1024
[req]
distinguished_name = dn
prompt = no
[dn]
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
# A signature stores its certificates as a DER set, sorted by encoding, and Wine lists
# them in reverse. The comment makes this CA's certificate the longer one, so that it
# is listed before its leaf and a check that looked at the first certificate would fail.
[listed_first_ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
nsComment = "QZ test CA whose subject name is an accepted publisher's. This comment lengthens its certificate so that its encoding sorts after the certificates it issues; it has no other purpose. QZ test CA whose subject name is an accepted publisher's. This comment lengthens its certificate so that its encoding sorts after the certificates it issues; it has no other purpose."
[leaf_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
export OPENSSL_CONF=$keys/openssl.cnf

serial=100

# make_ca <id> <subject name> [extension section]
make_ca() {
  openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$2" \
    -extensions "${3:-ca_ext}" -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null
}

# make_publisher <id> <subject name> <ca id>; the chain file holds the leaf, then its CA.
make_publisher() {
  serial=$((serial + 1))
  openssl req -new -newkey rsa:2048 -nodes -utf8 -subj "/CN=$2" -keyout "$keys/$1.key" -out "$keys/$1.csr" 2>/dev/null
  openssl x509 -req -sha256 -days 3650 -in "$keys/$1.csr" -CA "$keys/$3.pem" -CAkey "$keys/$3.key" \
    -set_serial "$serial" -extfile "$OPENSSL_CONF" -extensions leaf_ext -out "$keys/$1.pem" 2>/dev/null
  cat "$keys/$1.pem" "$keys/$3.pem" >"$keys/$1.chain.pem"
}

# embed_nul <publisher id> <ca id> <text>: the byte after <text> in the publisher's
# subject name becomes a NUL, and the CA signs the changed certificate again. No tool makes
# such a name; the certificate keeps its length, so only that byte and the signature change.
embed_nul() {
  local der=$keys/$1.der tbs=$keys/$1.tbs
  openssl x509 -in "$keys/$1.pem" -outform DER -out "$der"
  local at
  at=$(grep -obUa -- "$3" "$der" | head -n 1 | cut -d: -f1)
  [ -n "$at" ] || { echo "$0: no \"$3\" in the certificate of $1" >&2; exit 1; }
  printf '\0' | dd of="$der" bs=1 seek=$((at + ${#3})) conv=notrunc status=none
  # The to-be-signed part is the certificate's first element.
  local line hl l
  line=$(openssl asn1parse -inform DER -in "$der" | sed -n 2p)
  hl=$(sed -n 's/.*hl= *\([0-9]*\).*/\1/p' <<<"$line")
  l=$(sed -n 's/.* l= *\([0-9]*\).*/\1/p' <<<"$line")
  dd if="$der" of="$tbs" bs=1 skip=4 count=$((hl + l)) status=none
  openssl dgst -sha256 -sign "$keys/$2.key" -out "$keys/$1.sig" "$tbs"
  local size
  size=$(stat -c %s "$der")
  dd if="$keys/$1.sig" of="$der" bs=1 seek=$((size - 256)) conv=notrunc status=none
  openssl x509 -inform DER -in "$der" -out "$keys/$1.pem"
  openssl verify -CAfile "$keys/$2.pem" "$keys/$1.pem" >/dev/null
  cat "$keys/$1.pem" "$keys/$2.pem" >"$keys/$1.chain.pem"
}

# sign <publisher id> <output file> [<input file>]
sign() {
  rm -f "$2"
  osslsigncode sign -certs "$keys/$1.chain.pem" -key "$keys/$1.key" -h sha256 -n "QZ trust fixture" \
    -in "${3:-$payload}" -out "$2" >/dev/null
}

make_ca ca "QZ Test Root CA"
make_publisher one "$name1" ca
make_publisher two "$name2" ca
make_publisher other "QZ Other Publisher" ca
make_publisher long_name "$name2 Its subsidiary extends the name beyond the buffer." ca
make_publisher nul_name "$name1# but really someone else" ca
embed_nul nul_name ca "$name1"
# The fullwidth form of an ASCII letter lies 0xFEE0 above it; written out in UTF-8 here,
# so that the script does not depend on the locale it runs in.
codepoint=$(( $(printf '%d' "'${name1:0:1}") + 0xFEE0 ))
fullwidth=$(printf '%b' "$(printf '\\x%x\\x%x\\x%x' $((0xE0 | codepoint >> 12)) \
  $((0x80 | (codepoint >> 6 & 0x3F))) $((0x80 | (codepoint & 0x3F))))")
make_publisher fullwidth "$fullwidth${name1:1}" ca
make_ca alike_ca "$name1" listed_first_ca_ext
make_publisher alike_signer "QZ Subordinate Publisher" alike_ca

sign one "$out/one.dll"
sign two "$out/two.dll"
sign other "$out/other.dll"
sign long_name "$out/long_name.dll"
sign alike_signer "$out/name_alike_ca.dll"
sign nul_name "$out/nul_name.dll"
sign fullwidth "$out/fullwidth.dll"
sign one "$out/trust_payload.dll"
cp "$payload" "$out/unsigned.dll"
for module in "$@"; do
  sign one "$out/$(basename "$module" .dll)_one.dll" "$module"
done

# A cabinet of one stored file, as the format lays it out: the header, one folder, one
# file entry, one data block. Fields are little-endian.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16)); }
cabinet() {
  local data="QZ cabinet payload" name="payload.txt"
  local block=$((36 + 8 + 16 + ${#name} + 1))
  local total=$((block + 8 + ${#data}))
  # Header: signature, reserved, size, reserved, first file entry, reserved, version 1.3,
  # one folder, one file, no flags, set 0, cabinet 0.
  printf "MSCF$(le32 0)$(le32 $total)$(le32 0)$(le32 44)$(le32 0)\\x03\\x01$(le16 1)$(le16 1)$(le16 0)$(le16 0)$(le16 0)"
  # Folder: its first data block, one block, stored uncompressed.
  printf "$(le32 $block)$(le16 1)$(le16 0)"
  # File entry: size, offset in the folder, folder 0, date, time, attributes, name.
  printf "$(le32 ${#data})$(le32 0)$(le16 0)$(le16 0x5a21)$(le16 0)$(le16 0x20)%s\\x00" "$name"
  # Data block: no checksum, compressed and uncompressed sizes, the bytes.
  printf "$(le32 0)$(le16 ${#data})$(le16 ${#data})%s" "$data"
}
cabinet >"$keys/cabinet.cab"
sign one "$out/cabinet.cab" "$keys/cabinet.cab"

# The DOS stub's text is covered by the signed digest; changing one letter of it breaks
# the signature without touching the signature itself.
cp "$out/one.dll" "$out/tampered.dll"
offset=$(grep -obUa "This program" "$out/tampered.dll" | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || { echo "$0: no DOS stub text in the payload" >&2; exit 1; }
printf 't' | dd of="$out/tampered.dll" bs=1 seek="$offset" conv=notrunc status=none
