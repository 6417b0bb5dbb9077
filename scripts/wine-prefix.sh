# Wine prefixes made from a template, sourced by wine-run.sh and test.sh.
#
# A build tree holds a folder `wine-templates` (the x64 tree's is a link to the x86 tree's).
# A prefix made beside such a folder is not booted from scratch: one template per
# architecture is booted once, and each prefix is a copy of it whose program modules, fonts
# and locale tables are hard links to the template's files. Those are the bulk of a prefix
# (about 0.6 GB for win32, 1.3 GB for win64) and nothing writes into them in place; the
# registry files and everything else are real copies, and whatever a suite writes lands in
# new files of its own prefix. The template keeps a manifest of its linked files, so a
# write through a link is found by `qz_verify_templates` (test.sh runs it after the tests,
# and fails when it finds one; tests/harness/template_check.sh proves it can).

# The files shared by hard links: those that Wine installs as the system's own and opens
# for reading only.
qz_linked_file_pattern='.*\.\(dll\|exe\|drv\|sys\|ocx\|cpl\|acm\|ax\|tlb\|ds\|vxd\|com\|nls\|msstyles\|ttf\|ttc\|fon\)'

qz_template_dir_of() { echo "$(dirname "$1")/wine-templates"; }

qz_wine_version() { wine --version 2>/dev/null || echo unknown; }

# The linked files of a template, one a line with what shows a write: size, modification
# time and a digest of the content, which catches a write that keeps the size and sets the
# time back. Links to the file are not listed (they change as copies come and go).
qz_template_manifest() {
  local digests
  digests=$(mktemp)
  (
    cd "$1"
    find . -type f -iregex "$qz_linked_file_pattern" -printf '%P\0' | xargs -0 -r -P "$(nproc)" -n 64 md5sum |
      sed -E 's/^([0-9a-f]+)  (.*)$/\2\t\1/' >"$digests"
    find . -type f -iregex "$qz_linked_file_pattern" -printf '%P\t%s\t%T@\n' |
      awk -F'\t' 'NR == FNR { digest[$1] = $2; next } { print $0 "\t" ($1 in digest ? digest[$1] : "unread") }' \
        "$digests" - | LC_ALL=C sort
  )
  rm -f "$digests"
}

# What a template records of how it was made: a template made otherwise is made again.
qz_template_stamp() { echo "$(qz_wine_version), manifest with digests"; }

# Boots the template of an architecture (win32 or win64) under $templates, once per
# Wine version and manifest form; concurrent callers wait for the first.
qz_ensure_template() {
  local templates arch=$2 template
  templates=$(readlink -m "$1")
  template=$templates/$arch
  mkdir -p "$templates"
  (
    flock 8
    if [ -f "$template/.qz-template" ] && [ "$(cat "$template/.qz-template")" = "$(qz_template_stamp)" ]; then
      exit 0
    fi
    # A template of another Wine version or manifest is replaced; the prefixes copied from it keep
    # their files, since a hard link outlives the name it was made from.
    rm -rf "$template" "$template.boot"
    WINEPREFIX=$template.boot WINEARCH=$arch WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      wineboot -i >/dev/null 2>&1
    WINEPREFIX=$template.boot wineserver -w
    # The server's socket folder is the template's own, never a copy's.
    rm -f "$template.boot/wineserver"
    qz_template_manifest "$template.boot" >"$template.boot/.qz-manifest"
    qz_template_stamp >"$template.boot/.qz-template"
    mv "$template.boot" "$template"
  ) 8>"$templates/$arch.lock"
}

# Makes $prefix as a copy of the template: hard links for the linked files, real copies
# for the rest. The copy is made under another name and renamed, so a prefix that exists
# is always whole.
qz_copy_template() {
  local template=$1 prefix=$2 staging
  staging=$(mktemp -d "$prefix.copy.XXXXXX")
  cp -a --link "$template/." "$staging/"
  rm -f "$staging/.qz-template" "$staging/.qz-manifest"
  (cd "$staging" && find . -type f ! -iregex "$qz_linked_file_pattern" -print0 |
     while IFS= read -r -d '' file; do cp -a --remove-destination "$template/$file" "$file"; done)
  mv -T "$staging" "$prefix"
}

# Whether $prefix should be made from a template: it lies beside a template folder.
qz_prefix_has_template() { [ -d "$(qz_template_dir_of "$1")" ] || [ -L "$(qz_template_dir_of "$1")" ]; }

# Makes $prefix from its template folder's template of $arch.
qz_make_prefix_from_template() {
  local prefix=$1 arch=$2 templates
  templates=$(qz_template_dir_of "$prefix")
  qz_ensure_template "$templates" "$arch"
  # What a boot cut short left there is not a prefix.
  rm -rf "$prefix"
  qz_copy_template "$templates/$arch" "$prefix"
}

# Fails, naming each file, when a template's linked files are no longer as it made them:
# something wrote through a hard link into every prefix copied from it.
qz_verify_templates() {
  local templates=$1 template fields status=0
  for template in "$templates"/win32 "$templates"/win64; do
    [ -f "$template/.qz-manifest" ] || continue
    # A template made before its manifest held digests is judged by what its manifest holds.
    fields=$(head -n 1 "$template/.qz-manifest" | awk -F'\t' '{ print NF }')
    if ! diff "$template/.qz-manifest" <(qz_template_manifest "$template" | cut -f "1-${fields:-4}") \
      >"$template.changes"; then
      echo "wine-prefix: files of the template $template changed (written through a link of a prefix):" >&2
      grep '^[<>]' "$template.changes" | sed 's/^/  /' >&2
      status=1
    fi
    rm -f "$template.changes"
  done
  return $status
}
