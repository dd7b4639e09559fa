#!/usr/bin/env python3
"""The first sign-up proof-of-work nonces for a fixed account, with Python's hashlib only:
SHA-256 over b"vantrel v1 signup pow", the account text and the nonce as 8 big-endian bytes,
counting leading zero bits. Writes pow_known_answer.json.

Run: python3 make_pow_fixture.py
"""
import hashlib
import json
import os
import struct

ACCOUNT = "abcdefghijklmnopqrstuvwxyz234567"


def zero_bits(d):
    n = 0
    for b in d:
        if b:
            return n + 8 - b.bit_length()
        n += 8
    return n


def first(bits):
    nonce = 0
    while True:
        d = hashlib.sha256(b"vantrel v1 signup pow" + ACCOUNT.encode() + struct.pack(">Q", nonce)).digest()
        if zero_bits(d) >= bits:
            return nonce, d.hex()
        nonce += 1


def main():
    out = {"account": ACCOUNT, "first": []}
    for bits in (1, 4, 8, 9, 12, 16):
        nonce, digest = first(bits)
        out["first"].append({"bits": bits, "nonce": nonce, "digest": digest})
    zeros = []
    for nonce in range(64):
        d = hashlib.sha256(b"vantrel v1 signup pow" + ACCOUNT.encode() + struct.pack(">Q", nonce)).digest()
        zeros.append(zero_bits(d))
    out["zero_bits_of_nonces_0_to_63"] = zeros
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "pow_known_answer.json"), "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
