#!/bin/bash
# Runs the move on a web tree: the hand-made forms first, the move, the i18n service, unused imports.
set -e
web=$(realpath "$1")
here=$(realpath "$(dirname "$0")")
(cd "$web/.." && git apply "$here/pre.patch")
node "$here/move.mjs" "$web" --apply > /tmp/move.json
python3 "$here/post.py" "$web"
python3 "$here/unused.py" "$web"
