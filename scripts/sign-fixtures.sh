#!/usr/bin/env bash
# Makes the Authenticode fixtures that a list names (tests/fixtures/signed_fixtures.txt):
# modules signed by throwaway publishers under a throwaway CA, and the odd ones out.
#
# Usage: sign-fixtures.sh <list> <output dir> <key dir> <publisher 1 name> <publisher 2 name>
#                         [<target>=<module.dll>...]
#
# Each <target>=<module.dll> gives the file of an input the list names. Every key is made
# afresh in <key dir>, which lies in the build tree; no key is ever committed.
set -euo pipefail

if [ $# -lt 5 ]; then
  echo "usage: $0 <list> <output dir> <key dir> <publisher 1 name> <publisher 2 name> [<target>=<module.dll>...]" >&2
  exit 2
fi
list=$1 out=$2 keys=$3 name1=$4 name2=$5
shift 5
declare -A inputs=()
for given in "$@"; do inputs[${given%%=*}]=${given#*=}; done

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
[email_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
[no_signing_usage_ext]
basicConstraints = CA:FALSE
keyUsage = critical,keyEncipherment
subjectKeyIdentifier = hash
[self_signed_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
[tsa_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
# Certificates with a validity period of their own choosing are issued by "openssl ca".
[ca]
default_ca = dated_ca
[dated_ca]
database = $ENV::QZ_KEYS/index.txt
serial = $ENV::QZ_KEYS/serial
new_certs_dir = $ENV::QZ_KEYS
default_md = sha256
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
EOF
export OPENSSL_CONF=$keys/openssl.cnf QZ_KEYS=$keys
: >"$keys/index.txt"

serial=100

# make_ca <id> <subject name> [extension section]
make_ca() {
  openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=$2" \
    -extensions "${3:-ca_ext}" -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null
}

# make_intermediate <id> <subject name> <issuer id> <extension section>: a CA under another.
make_intermediate() {
  serial=$((serial + 1))
  openssl req -new -newkey rsa:2048 -nodes -utf8 -subj "/CN=$2" -keyout "$keys/$1.key" -out "$keys/$1.csr" 2>/dev/null
  openssl x509 -req -sha256 -days 3650 -in "$keys/$1.csr" -CA "$keys/$3.pem" -CAkey "$keys/$3.key" \
    -set_serial "$serial" -extfile "$OPENSSL_CONF" -extensions "$4" -out "$keys/$1.pem" 2>/dev/null
}

# make_publisher <id> <subject name> <ca id> [<digest> [<key bits>]]: the CA signs with
# <digest> (sha256 if none), the key has <key bits> (2048 if none); the chain file holds the
# leaf, then its CA.
make_publisher() {
  serial=$((serial + 1))
  openssl req -new -newkey "rsa:${5:-2048}" -nodes -utf8 -subj "/CN=$2" -keyout "$keys/$1.key" -out "$keys/$1.csr" 2>/dev/null
  openssl x509 -req "-${4:-sha256}" -days 3650 -in "$keys/$1.csr" -CA "$keys/$3.pem" -CAkey "$keys/$3.key" \
    -set_serial "$serial" -extfile "$OPENSSL_CONF" -extensions leaf_ext -out "$keys/$1.pem" 2>/dev/null
  cat "$keys/$1.pem" "$keys/$3.pem" >"$keys/$1.chain.pem"
}

# make_leaf <id> <subject name> <issuer id> <extension section> <not before> <not after>:
# a publisher whose validity period is given (YYYYMMDDHHMMSSZ); chain file as above.
make_leaf() {
  serial=$((serial + 1))
  printf '%X\n' "$serial" >"$keys/serial"
  openssl req -new -newkey rsa:2048 -nodes -utf8 -subj "/CN=$2" -keyout "$keys/$1.key" -out "$keys/$1.csr" 2>/dev/null
  openssl ca -batch -notext -utf8 -cert "$keys/$3.pem" -keyfile "$keys/$3.key" -in "$keys/$1.csr" \
    -startdate "$5" -enddate "$6" -extfile "$OPENSSL_CONF" -extensions "$4" -out "$keys/$1.pem" 2>/dev/null
  cat "$keys/$1.pem" "$keys/$3.pem" >"$keys/$1.chain.pem"
}

# make_self_signed <id> <subject name>: a code-signing certificate that is its own issuer.
make_self_signed() {
  openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 -utf8 -subj "/CN=$2" \
    -extensions self_signed_ext -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>/dev/null
  cp "$keys/$1.pem" "$keys/$1.chain.pem"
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

# sign <certificate id> <output file> <input file> [<digest>]
sign() {
  rm -f "$2"
  osslsigncode sign -certs "$keys/$1.chain.pem" -key "$keys/$1.key" -h "${4:-sha256}" -n "QZ trust fixture" \
    -in "$3" -out "$2" >/dev/null
}

# sign_timestamped <certificate id> <output file> <input file> <unix time or "now">: signed
# as above, with an RFC 3161 time stamp that osslsigncode's built-in authority gives then.
sign_timestamped() {
  local at=$4
  [ "$at" != now ] || at=$(date +%s)
  rm -f "$2"
  osslsigncode sign -certs "$keys/$1.chain.pem" -key "$keys/$1.key" -h sha256 -n "QZ trust fixture" \
    -TSA-certs "$keys/tsa.chain.pem" -TSA-key "$keys/tsa.key" -TSA-time "$at" -in "$3" -out "$2" >/dev/null
}

# tamper <certificate id> <output file> <input file>: the DOS stub's text is covered by the
# signed digest; changing one letter of it breaks the signature without touching the
# signature itself.
tamper() {
  sign "$1" "$2" "$3"
  local offset
  offset=$(grep -obUa "This program" "$2" | head -n 1 | cut -d: -f1)
  [ -n "$offset" ] || { echo "$0: no DOS stub text in $3" >&2; exit 1; }
  printf 't' | dd of="$2" bs=1 seek="$offset" conv=notrunc status=none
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
# Under the test root, so that only the signer's name can refuse it.
make_intermediate alike_ca "$name1" ca listed_first_ca_ext
make_publisher alike_signer "QZ Subordinate Publisher" alike_ca
# Each bears publisher 1's name, so that only the certificate itself can refuse it.
make_leaf expired "$name1" ca leaf_ext 20200101000000Z 20210101000000Z
make_leaf not_yet_valid "$name1" ca leaf_ext 20900101000000Z 20910101000000Z
make_leaf email_only "$name1" ca email_ext 20240101000000Z 20440101000000Z
make_leaf no_signing_usage "$name1" ca no_signing_usage_ext 20240101000000Z 20440101000000Z
make_self_signed self_signed "$name1"
make_ca untrusted_ca "QZ Test Root CA Nobody Trusts"
make_leaf untrusted_root "$name1" untrusted_ca leaf_ext 20240101000000Z 20440101000000Z
make_leaf tsa "QZ Test Time Stamping Authority" ca tsa_ext 20190101000000Z 20440101000000Z
# A leaf whose intermediate the signature does not carry and no store holds.
make_intermediate absent_ca "QZ Test Intermediate Nobody Has" ca ca_ext
make_publisher orphan "$name1" absent_ca
cp "$keys/orphan.pem" "$keys/orphan.chain.pem"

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

# certificate_of <certificate>: the certificate's id in $made; a SUBJECT@ISSUER[:DIGEST[:KEY
# BITS]] one is made on its first use (not in a subshell: the serial numbers count on).
certificate_of() {
  made=$1
  case $1 in *@*) ;; *) return ;; esac
  made=row_${1//[@:]/_}
  [ ! -f "$keys/$made.chain.pem" ] || return 0
  local subject=${1%%@*} issuer digest bits
  IFS=: read -r issuer digest bits <<<"${1#*@}"
  case $subject in
    publisher1) subject=$name1 ;;
    publisher2) subject=$name2 ;;
    *) echo "$0: $1: the subject is publisher1 or publisher2" >&2; exit 1 ;;
  esac
  make_publisher "$made" "$subject" "$issuer" "${digest:-sha256}" "${bits:-2048}"
}

# The list: output, recipe, certificate, input, option, the refusal the tests expect; "#"
# starts a comment.
while read -r output recipe certificate input option _; do
  [ -n "$output" ] || continue
  [[ $option != refusal=* ]] || option=""
  certificate_of "$certificate"
  certificate=$made
  file=""
  if [ "$input" != - ]; then
    file=${inputs[$input]:-}
    [ -n "$file" ] || { echo "$0: $output: no file given for $input" >&2; exit 1; }
  fi
  case $recipe in
    sign) sign "$certificate" "$out/$output" "$file" "$option" ;;
    timestamp) sign_timestamped "$certificate" "$out/$output" "$file" "$option" ;;
    tamper) tamper "$certificate" "$out/$output" "$file" ;;
    copy) cp "$file" "$out/$output" ;;
    cabinet) sign "$certificate" "$out/$output" "$keys/cabinet.cab" ;;
    root) openssl x509 -in "$keys/$certificate.pem" -outform DER -out "$out/$output" ;;
    *) echo "$0: $output: no recipe $recipe" >&2; exit 1 ;;
  esac
done < <(sed 's/#.*//' "$list")
