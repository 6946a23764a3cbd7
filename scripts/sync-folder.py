#!/usr/bin/env python3
"""sync-folder.py FROM TO: makes TO hold exactly the files of FROM.

A file whose content is unchanged is left alone, so its time stamp stays and nothing built from it
is redone; a changed one is replaced by a rename, so a reader never sees half a file."""
import os
import sys


def files_below(root):
    found = set()
    for folder, _, names in os.walk(root):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def same_content(a, b):
    if not os.path.isfile(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, 'rb') as left, open(b, 'rb') as right:
        return left.read() == right.read()


def main(source, target):
    wanted = files_below(source)
    for name in sorted(wanted):
        src, dst = os.path.join(source, name), os.path.join(target, name)
        if same_content(src, dst):
            continue
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(src, 'rb') as data:
            content = data.read()
        partial = dst + '.partial'
        with open(partial, 'wb') as out:
            out.write(content)
        os.replace(partial, dst)
    for name in files_below(target) - wanted:
        os.remove(os.path.join(target, name))
    for folder, subfolders, names in os.walk(target, topdown=False):
        if folder != target and not os.listdir(folder):
            os.rmdir(folder)


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
