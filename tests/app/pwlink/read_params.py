#!/usr/bin/env python3
"""Reads one request line on standard input with Python's own json module and prints the
UTF-8 bytes of the text params[NAME] in hex: an independent check of the link's writer."""
import json
import sys

request = json.loads(sys.stdin.buffer.read().decode("utf-8"))
print(request["params"][sys.argv[1]].encode("utf-8").hex())
