#!/usr/bin/env python3
# core/'s folders are its layers, and an include may only point down them: a file in one folder includes
# files of its own folder and of the folders listed for it here, never one above. Run by ctest; prints
# every include that points the wrong way and fails when there is one.
import os
import re
import sys

ALLOWED = {
    'base': set(),
    'net': {'base'},
    'http': {'base', 'net'},
    'tls': {'base', 'net'},
    'desktop': {'base'},
    'lists': {'base', 'net'},
    'settings': {'base', 'net', 'http', 'tls'},
    'relay': {'base', 'net', 'http', 'tls', 'settings'},
    'session': {'base', 'net', 'http', 'tls', 'settings', 'relay'},
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"core/([a-z]+)/', re.M)

core = os.path.join(sys.argv[1] if len(sys.argv) > 1 else '.', 'core')
wrong = []
for layer in sorted(os.listdir(core)):
    folder = os.path.join(core, layer)
    if not os.path.isdir(folder):
        continue
    if layer not in ALLOWED:
        wrong.append(f'core/{layer}/: a folder no layer is given for')
        continue
    for name in sorted(os.listdir(folder)):
        text = open(os.path.join(folder, name), encoding='utf-8').read()
        for target in INCLUDE.findall(text):
            if target != layer and target not in ALLOWED[layer]:
                wrong.append(f'core/{layer}/{name} includes core/{target}/')
loose = [n for n in os.listdir(core) if n.endswith(('.h', '.cpp'))]
wrong += [f'core/{n}: outside every layer' for n in sorted(loose)]
for line in wrong:
    print(line)
sys.exit(1 if wrong else 0)
