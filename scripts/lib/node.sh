# shellcheck shell=bash
# Sourced by the scripts that run the front-end toolchain: which `node` they run.
# Vite and its bundler need ^20.19.0 || >=22.12.0 and Vitest ^20 || ^22 || >=24 (their engines in
# frontend/package-lock.json); older versions fail at build time, not at install time, so check first.
# shellcheck disable=SC2034 # read by the scripts that source this
node_requirement="^20.19.0 || >=22.12.0"
node_vendor_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/vendor/node"

# True when a version as `node --version` prints it ("v22.12.0") runs the toolchain.
node_version_is_suitable() {
  [[ "${1#v}" =~ ^([0-9]+)\.([0-9]+)\. ]] || return 1
  local major=${BASH_REMATCH[1]} minor=${BASH_REMATCH[2]}
  (( (major == 20 && minor >= 19) || (major == 22 && minor >= 12) || major >= 24 ))
}

# The version of the `node` on PATH, or nothing when there is none (or it does not run).
path_node_version() {
  if command -v node >/dev/null; then node --version 2>/dev/null || true; fi
}

path_node_is_suitable() {
  node_version_is_suitable "$(path_node_version)"
}

# A suitable node on PATH is used as it is; otherwise the one set-up put into vendor/node, if any.
use_project_node() {
  if ! path_node_is_suitable && [[ -x "$node_vendor_dir/bin/node" ]]; then
    export PATH="$node_vendor_dir/bin:$PATH"
  fi
}
