#!/bin/sh
# Starts Zarn LAB from its per-user installation (installed as bin/zarn-lab of each tree and started
# through the "current" link) and applies an update the application handed over when it ended.
set -u
tree=$(cd "$(dirname "$0")/.." && pwd -P) || exit 1
home=$(dirname "$tree")

request_dir=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/zarn-update.XXXXXXXX") || exit 1
trap 'rm -rf "$request_dir"' EXIT
request="$request_dir/request.json"

ZARN_UPDATE_REQUEST_PATH="$request" "$tree/bin/corvane" "$@"
status=$?
if [ "$status" -ne 0 ] || [ ! -f "$request" ]; then
  exit "$status"
fi

# The helper verifies everything again; a refusal changes nothing and the installed version starts.
if ! "$tree/engine/bin/update-helper" "$request"; then
  echo "zarn-lab: the update was not applied; starting the installed version" >&2
fi
rm -rf "$request_dir"
trap - EXIT
# A tree started other than through the link has no switched version to start: it starts itself again.
next="$home/current/bin/zarn-lab"
[ -x "$next" ] || next="$tree/bin/zarn-lab"
exec "$next" "$@"
