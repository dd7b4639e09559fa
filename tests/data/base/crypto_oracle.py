#!/usr/bin/env python3
"""Writes crypto_oracle.txt: SHAKE and BLAKE2b outputs from Python's hashlib, for lengths that
cross block boundaries and long outputs. One case a line: algorithm, output length, input hex,
output hex. Input i of length n is bytes (7*k + n) % 256 for k in 0..n-1."""
import hashlib

def data(n):
    return bytes((7 * k + n) % 256 for k in range(n))

lines = []
for n in (0, 1, 135, 136, 137, 167, 168, 169, 300):
    for outlen in (1, 32, 168, 169, 1100):
        x = data(n)
        lines.append(f"shake128 {outlen} {x.hex() or '-'} {hashlib.shake_128(x).hexdigest(outlen)}")
        lines.append(f"shake256 {outlen} {x.hex() or '-'} {hashlib.shake_256(x).hexdigest(outlen)}")
for n in (0, 1, 127, 128, 129, 255, 256, 257, 1000):
    for outlen in (1, 16, 32, 48, 64):
        x = data(n)
        lines.append(f"blake2b {outlen} {x.hex() or '-'} {hashlib.blake2b(x, digest_size=outlen).hexdigest()}")
for n in (0, 3, 200):
    x = data(n)
    lines.append(f"sha3_512 64 {x.hex() or '-'} {hashlib.sha3_512(x).hexdigest()}")

with open("crypto_oracle.txt", "w") as f:
    f.write("\n".join(lines) + "\n")
