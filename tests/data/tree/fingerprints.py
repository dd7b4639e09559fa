#!/usr/bin/env python3
# Expected node fingerprints for tests/tree/tree_test.cpp, from Python's hashlib alone:
# SHA-256 over the kind byte and the URL (bookmark) or the title (other kinds).
import hashlib

cases = [
    (2, "Ignored title", "https://example.com/"),
    (1, "Work", ""),
    (3, "Work", ""),
    (1, "", ""),
]
for kind, title, url in cases:
    data = bytes([kind]) + (url if kind == 2 else title).encode()
    print(kind, repr(title), repr(url), hashlib.sha256(data).hexdigest())
