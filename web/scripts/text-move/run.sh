#!/bin/bash
# Runs the move on a web tree: the hand-made forms first, node move, then the hand-made rules of i18n.ts.
set -e
web=$1
here=$(dirname "$0")
(cd "$web/.." && git apply "$(realpath "$here")/pre.patch")
node "$here/move.mjs" "$web" --apply > /tmp/move.json
python3 "$here/post.py" "$web"
