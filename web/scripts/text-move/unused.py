# Drops an import of `t` the move left unused (tsc's TS6133 on an import line).
import re, subprocess, sys, os
web = sys.argv[1]
out = subprocess.run(['npx', 'tsc', '--noEmit', '-p', '.'], cwd=web, capture_output=True, text=True).stdout
for root, _, names in os.walk(os.path.join(web, 'src')):
    for name in names:
        if name.endswith(('.ts', '.tsx')):
            path = os.path.join(root, name); text = open(path).read()
            if 't as t' in text: open(path, 'w').write(re.sub(r"\bt as t\b", "t", text))
out = subprocess.run(['npx', 'tsc', '--noEmit', '-p', '.'], cwd=web, capture_output=True, text=True).stdout
for m in re.finditer(r"^(\S+)\((\d+),\d+\): error TS6133: 't' is declared but its value is never read\.", out, re.M):
    path = os.path.join(web, m.group(1)); line = int(m.group(2)) - 1
    lines = open(path).read().split('\n')
    l = lines[line]
    if not l.startswith('import '): continue
    l = re.sub(r"\{ t, ", "{ ", l); l = re.sub(r", t \}", " }", l); l = re.sub(r", t,", ",", l)
    if re.match(r"import \{ t \} from", l): l = None
    if l is None: del lines[line]
    else: lines[line] = l
    open(path, 'w').write('\n'.join(lines))
