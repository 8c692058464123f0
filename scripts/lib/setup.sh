# shellcheck shell=bash
# Sourced by the set-up steps: running system commands as root, and fetching pinned npm tarballs.

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root() {
  if ((EUID == 0)); then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "${0##*/}: '$*' needs root, and sudo is not installed: run this as root, or install sudo and allow this user to use it" >&2
    return 1
  fi
}

# fetch_verified_package SPEC INTEGRITY DIR: packs the npm package SPEC into DIR and prints the tarball's
# path, but only when its sha512 is INTEGRITY; otherwise it fails and leaves no tarball behind, so a changed
# or tampered package is never unpacked.
fetch_verified_package() {
  local spec=$1 integrity=$2 dir=$3 tarballs actual
  # --ignore-scripts: only the tarball is wanted; nothing from the package runs before it is verified.
  (cd "$dir" && npm pack "$spec" --ignore-scripts --silent --pack-destination "$dir" >/dev/null) || {
    echo "${0##*/}: npm pack $spec failed" >&2
    return 1
  }
  tarballs=("$dir"/*.tgz)
  if [[ ${#tarballs[@]} -ne 1 || ! -f "${tarballs[0]}" ]]; then
    echo "${0##*/}: npm pack $spec did not leave exactly one tarball in $dir" >&2
    return 1
  fi
  actual="sha512-$(openssl dgst -sha512 -binary "${tarballs[0]}" | base64 -w0)"
  if [[ "$actual" != "$integrity" ]]; then
    rm -f "${tarballs[0]}"
    echo "${0##*/}: integrity check FAILED for $spec; refusing to use it." >&2
    echo "  expected: $integrity" >&2
    echo "  got:      $actual" >&2
    echo "  The registry served a different tarball. Do not update the pinned value without reviewing the new contents." >&2
    return 1
  fi
  echo "${0##*/}: integrity verified for $spec ($integrity)" >&2
  printf '%s\n' "${tarballs[0]}"
}
