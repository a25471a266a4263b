#!/usr/bin/env python3
"""Sorted N-Triples of a description in which every blank node is named by
where it hangs (the node and property that point to it) and by what tells
it apart from its siblings (its lv2:symbol or rdf:value), so that two
descriptions compare line by line whatever labels the parser gave, and a
statement added to a node leaves the names of the others as they were.
Reads sordi's N-Triples on stdin."""
import re
import sys

TERM = re.compile(r'\s*(<[^>]*>|_:\S+|"(?:[^"\\]|\\.)*"(?:\^\^<[^>]*>|@[A-Za-z0-9-]+)?)')
KEYS = ('<http://lv2plug.in/ns/lv2core#symbol>', '<http://www.w3.org/1999/02/22-rdf-syntax-ns#value>')


def parse(line):
    terms, at = [], 0
    for _ in range(3):
        m = TERM.match(line, at)
        if not m:
            sys.exit('canonical_ntriples: cannot read: ' + line)
        terms.append(m.group(1))
        at = m.end()
    return tuple(terms)


def local(term):
    if term.startswith('"'):
        text = term[1:term.rindex('"')]
    else:
        text = re.split(r'[#/]', term.strip('<>').rstrip('/'))[-1]
    return re.sub(r'[^A-Za-z0-9]+', '_', text)


triples = [parse(l) for l in sys.stdin.read().splitlines() if l.strip() and not l.startswith('#')]
parent, key = {}, {}
for s, p, o in triples:
    if o.startswith('_:'):
        if o in parent:
            sys.exit('canonical_ntriples: a blank node with two parents: ' + o)
        parent[o] = (s, p)
    if s.startswith('_:') and p in KEYS:
        key[s] = local(o)

names = {}


def name(node, depth=0):
    if not node.startswith('_:'):
        return node
    if depth > 16 or node not in parent:
        sys.exit('canonical_ntriples: a blank node without a place: ' + node)
    if node not in names:
        s, p = parent[node]
        above = name(s, depth + 1)
        above = above[2:] if above.startswith('_:') else local(above)
        names[node] = '_:' + above + '.' + local(p) + ('.' + key[node] if node in key else '')
    return names[node]


for line in sorted({' '.join((name(s), p, name(o))) + ' .' for s, p, o in triples}):
    print(line)
