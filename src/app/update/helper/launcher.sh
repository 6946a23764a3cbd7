#!/bin/sh
# Starts Zarn LAB from its per-user installation (installed as bin/zarn-lab of each tree and started
# through the "current" link): carries out a data move scheduled before the last exit, starts the
# application with its storage configuration, and applies an update the application handed over when
# it ended.
set -u
started=$(cd "$(dirname "$0")/.." && pwd -L) || exit 1
tree=$(cd "$started" && pwd -P) || exit 1
if [ "$(basename "$started")" = current ]; then
  home=$(dirname "$started")
else
  home=$(dirname "$tree")
fi

# The link names one version tree beside it; anything else could start a program from elsewhere.
if [ -L "$home/current" ]; then
  target=$(readlink "$home/current")
  case "$target" in
    "" | . | .. | */*)
      echo "zarn-lab: $home/current points outside the installation ($target); not starting" >&2
      exit 1
      ;;
  esac
  if [ ! -d "$home/$target" ] || [ -L "$home/$target" ]; then
    echo "zarn-lab: $home/current names no installed version ($target); not starting" >&2
    exit 1
  fi
fi

storage="$home/storage.json"
storage_cli() {
  ZARN_STORAGE_LOCATOR="$storage" "$tree/engine/runtime/node" "$tree/engine/scripts/storage-cli.mjs" "$@"
}
# A failed move is undone by the script and says why; the application starts on the data where it was.
root=$(storage_cli start)
status=$?
if [ "$status" -eq 2 ]; then
  echo "zarn-lab: the data folder was not moved; starting with the data where it was" >&2
elif [ "$status" -ne 0 ] || [ -z "$root" ]; then
  echo "zarn-lab: the storage configuration $storage cannot be used" >&2
  exit 1
fi

request_dir=$(mktemp -d "${XDG_RUNTIME_DIR:-${TMPDIR:-/tmp}}/zarn-update.XXXXXXXX") || exit 1
trap 'rm -rf "$request_dir"' EXIT
request="$request_dir/request.json"

ZARN_UPDATE_REQUEST_PATH="$request" ZARN_STORAGE_CONFIG_PATH="$storage" ZARN_INSTALL_ROOT="$tree" \
  ZARN_V91_DATA_ROOT="$root" "$tree/bin/corvane" "$@"
status=$?
if [ "$status" -eq 0 ] && [ ! -f "$request" ] && [ -e "$home/storage-pending.json" ]; then
  # The application ended for a scheduled data move: start again, which carries it out.
  rm -rf "$request_dir"
  trap - EXIT
  exec "$started/bin/zarn-lab" "$@"
fi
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
