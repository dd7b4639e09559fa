#!/usr/bin/python3
# Prints what pykeepass reads from a KeePass database in the form of the KDBX tests' Summary
# (tests/pw/kdbx/peers.h): groups in document order, indented by depth; their entries with UUID and
# title; each entry's non-empty strings sorted by key, tags, attachments with sizes, and the
# number of history entries.
#
# usage: summary.py FILE [--password PW] [--keyfile PATH]
import base64
import re
import sys

from pykeepass import PyKeePass


def esc(s):
    return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r').replace('\t', '\\t')


def text(el, name):
    c = el.find(name)
    return '' if c is None or c.text is None else c.text


def entry(e, indent, out):
    el = e._element
    out.append('%sE %s %s' % (indent, text(el, 'UUID'), esc(e.title or '')))
    strings = {}
    for s in el.findall('String'):
        v = text(s, 'Value')
        if v:
            strings.setdefault(text(s, 'Key'), v)
    for k in sorted(strings):
        out.append('%s  S %s=%s' % (indent, esc(k), esc(strings[k])))
    tags = sorted(t.strip() for t in re.split('[;,]', text(el, 'Tags')) if t.strip())
    if tags:
        out.append('%s  T %s' % (indent, ','.join(tags)))
    for a in sorted(e.attachments, key=lambda a: a.filename):
        out.append('%s  A %s %d' % (indent, esc(a.filename), len(a.data)))
    h = len(el.findall('History/Entry'))
    if h:
        out.append('%s  H %d' % (indent, h))


def group(g, depth, out):
    indent = '  ' * depth
    out.append('%sG %s' % (indent, esc(g.name or '')))
    for e in g.entries:
        entry(e, indent + '  ', out)
    for s in g.subgroups:
        group(s, depth + 1, out)


def main():
    args = sys.argv[1:]
    password = keyfile = None
    if '--password' in args:
        i = args.index('--password')
        password = args[i + 1]
        del args[i:i + 2]
    if '--keyfile' in args:
        i = args.index('--keyfile')
        keyfile = args[i + 1]
        del args[i:i + 2]
    kp = PyKeePass(args[0], password=password, keyfile=keyfile)
    out = []
    group(kp.root_group, 0, out)
    sys.stdout.write('\n'.join(out) + '\n')


main()
