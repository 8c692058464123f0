#!/usr/bin/env bash
# Tests of the set-up helpers in scripts/lib: which node the scripts run, fetching pinned packages, and
# running system commands as root. Run by ctest; needs npm and openssl (scripts/setup installs both).
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
failures=0

check() { # check NAME EXPECTED ACTUAL
  if [[ "$2" != "$3" ]]; then
    echo "FAIL $1: expected '$2', got '$3'"
    failures=$((failures + 1))
  fi
}

# A copy of the helpers in a project of its own, so its vendor/ is the test's and not the checkout's.
project="$work/project"
mkdir -p "$project/scripts" && cp -r "$repo/scripts/lib" "$project/scripts/"

# A node of a given version: answers --version itself and hands everything else to nothing.
fake_node() { # fake_node DIR VERSION
  mkdir -p "$1"
  printf '#!/bin/sh\necho %s\n' "$2" >"$1/node"
  chmod 755 "$1/node"
}

echo "== versions the front-end toolchain accepts"
while read -r version expected; do
  actual=refused
  (source "$project/scripts/lib/node.sh" && node_version_is_suitable "$version") && actual=accepted
  check "node $version" "$expected" "$actual"
done <<'TABLE'
v18.19.0 refused
v20.18.3 refused
v20.19.0 accepted
v20.20.2 accepted
v21.7.3 refused
v22.11.0 refused
v22.12.0 accepted
v23.11.0 refused
v24.0.0 accepted
v100.0.0 accepted
v9.19.0 refused
garbage refused
"" refused
TABLE

echo "== which node the scripts run"
# Only the tools the helpers need, so this machine's own node and sudo stay out of sight.
base_path="$work/tools"
mkdir -p "$base_path" && ln -s "$(command -v bash)" "$(command -v dirname)" "$base_path/"
which_node() { # which_node PATH_BEFORE
  PATH="$1:$base_path" bash -c 'source "$0/scripts/lib/node.sh"; use_project_node; command -v node || echo none' "$project"
}
fake_node "$work/old" v18.19.0
fake_node "$work/current" v22.12.0
check "no vendored node, old node" "$work/old/node" "$(which_node "$work/old")"
fake_node "$project/vendor/node/bin" v22.24.0
check "old node on PATH" "$project/vendor/node/bin/node" "$(which_node "$work/old")"
check "no node on PATH" "$project/vendor/node/bin/node" "$(which_node "$work/empty")"
check "suitable node on PATH" "$work/current/node" "$(which_node "$work/current")"

echo "== pinned packages are unpacked only when their sha512 matches"
package="$work/package"
mkdir -p "$package" && echo '{"name": "pinned-test", "version": "1.0.0"}' >"$package/package.json"
fetch() { # fetch INTEGRITY DIR: prints the tarball's path or "refused"
  (source "$project/scripts/lib/setup.sh" && fetch_verified_package "$package" "$1" "$2") 2>"$work/fetch.err" || echo refused
}
mkdir -p "$work/first" "$work/second"
tarball="$(fetch sha512-none "$work/first")"
check "wrong integrity" refused "$tarball"
check "wrong integrity leaves no tarball" "" "$(ls "$work/first")"
grep -q "integrity check FAILED" "$work/fetch.err" || check "wrong integrity message" "integrity check FAILED" "$(cat "$work/fetch.err")"
(cd "$work" && npm pack "$package" --silent --pack-destination "$work" >/dev/null 2>&1)
pinned="sha512-$(openssl dgst -sha512 -binary "$work/pinned-test-1.0.0.tgz" | base64 -w0)"
check "pinned integrity" "$work/second/pinned-test-1.0.0.tgz" "$(fetch "$pinned" "$work/second")"

echo "== system commands run as root"
# The fake sudo only records what it was asked to run.
mkdir -p "$work/sudo"
printf '#!/bin/sh\necho "sudo $*" >>"%s"\n' "$work/sudo.log" >"$work/sudo/sudo"
chmod 755 "$work/sudo/sudo"
as_root_with() { # as_root_with PATH_BEFORE: runs `as_root true` as this user, or as nobody when we are root
  local drop=()
  ((EUID == 0)) && drop=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  "${drop[@]}" env PATH="$1:$base_path" bash -c 'source "$0/scripts/lib/setup.sh"; as_root true' "$project" 2>&1
}
: >"$work/sudo.log" && chmod 666 "$work/sudo.log"
as_root_with "$work/sudo" >/dev/null
check "not root, sudo installed" "sudo true" "$(cat "$work/sudo.log")"
message="$(as_root_with "$work/empty")"
check "not root, no sudo: fails" 1 "$(as_root_with "$work/empty" >/dev/null; echo $?)"
[[ "$message" == *"needs root"*"sudo is not installed"* ]] || check "not root, no sudo: message" "needs root ... sudo is not installed" "$message"
if ((EUID == 0)); then
  : >"$work/sudo.log"
  PATH="$work/sudo:$base_path" bash -c 'source "$0/scripts/lib/setup.sh"; as_root true' "$project"
  check "root runs it itself" "" "$(cat "$work/sudo.log")"
fi

((failures == 0)) && echo "all passed"
exit $((failures > 0))
