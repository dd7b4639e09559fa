#!/usr/bin/env python3
"""Writes a KeePass XML document of N entries (groups of 1,000) to standard output, always the
same for the same N, for keepassxc-cli import: the input of the KeePass payload benchmarks
(bench/kdbx_payload_bench.cpp).

Usage: make_kdbx_50k.py N > entries.xml
"""
import base64
import random
import sys

PER_GROUP = 1000
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet", "kilo", "lima"]
PASSWORD_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%"


def uuid(i):
    return base64.b64encode(i.to_bytes(16, "big")).decode()


def main():
    random.seed(50000)
    n = int(sys.argv[1])
    out = sys.stdout
    out.write('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<KeePassFile>\n'
              "<Meta><Generator>bench</Generator><DatabaseName>50k</DatabaseName></Meta>\n<Root>\n"
              "<Group><UUID>AAAAAAAAAAAAAAAAAAAAAQ==</UUID><Name>Root</Name>\n")
    for g in range(n // PER_GROUP):
        out.write("<Group><UUID>%s</UUID><Name>Group %d</Name>\n" % (uuid(1000000 + g), g))
        for e in range(PER_GROUP):
            i = g * PER_GROUP + e
            w = random.choice(WORDS)
            pw = "".join(random.choice(PASSWORD_CHARS) for _ in range(20))
            out.write("<Entry><UUID>%s</UUID><Tags>%s</Tags>" % (uuid(i + 2), w))
            out.write("<String><Key>Title</Key><Value>%s account %d</Value></String>" % (w, i))
            out.write("<String><Key>UserName</Key><Value>user%d@%s.example.com</Value></String>" % (i, w))
            out.write('<String><Key>Password</Key><Value ProtectInMemory="True">%s</Value></String>' % pw)
            out.write("<String><Key>URL</Key><Value>https://%s.example.com/login?id=%d</Value></String>" % (w, i))
            out.write("<String><Key>Notes</Key><Value>Notes for entry %d &amp; more</Value></String>" % i)
            out.write("</Entry>\n")
        out.write("</Group>\n")
    out.write("</Group>\n</Root>\n</KeePassFile>\n")


if __name__ == "__main__":
    main()
