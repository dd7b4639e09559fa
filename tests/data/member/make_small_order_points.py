#!/usr/bin/env python3
"""Lists the encodings of every Ed25519 point of small order (order dividing 8), computed with
plain integer arithmetic on the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2, and writes
small_order_points.json.

A point Q of order 8 satisfies 2Q = (sqrt(-1), 0), which with the doubling formula means
y^2 = -x^2 and so d x^4 - 2 x^2 - 1 = 0. The torsion group is then the multiples 0..7 of Q, each
checked to lie on the curve with 8P = 0. Besides the canonical encodings the list holds those
with the sign bit set on the x = 0 points, and the non-canonical encodings y + p (where
y + p < 2^255).

Run: python3 make_small_order_points.py
"""
import json
import os

P = 2**255 - 19
D = -121665 * pow(121666, P - 2, P) % P
SQRT_M1 = pow(2, (P - 1) // 4, P)


def inv(x):
    return pow(x, P - 2, P)


def sqrt(a):
    a %= P
    r = pow(a, (P + 3) // 8, P)
    if (r * r - a) % P:
        r = r * SQRT_M1 % P
    return r if (r * r - a) % P == 0 else None


def add(p1, p2):
    x1, y1 = p1
    x2, y2 = p2
    t = D * x1 * x2 * y1 * y2 % P
    return ((x1 * y2 + x2 * y1) * inv(1 + t) % P, (y1 * y2 + x1 * x2) * inv(1 - t) % P)


def on_curve(pt):
    x, y = pt
    return (-x * x + y * y - 1 - D * x * x * y * y) % P == 0


def order8_point():
    s = sqrt(1 + D)
    assert s is not None
    for x2 in ((1 + s) * inv(D) % P, (1 - s) * inv(D) % P):
        x = sqrt(x2)
        if x is None:
            continue
        for y in (x * SQRT_M1 % P, (P - x) * SQRT_M1 % P):
            if on_curve((x, y)):
                return (x, y)
    raise AssertionError("no point of order 8 found")


def main():
    identity = (0, 1)
    q = order8_point()
    points = [identity]
    acc = identity
    for _ in range(7):
        acc = add(acc, q)
        points.append(acc)
    assert add(acc, q) == identity
    assert len(set(points)) == 8
    for pt in points:
        assert on_curve(pt)
        p8 = identity
        for _ in range(8):
            p8 = add(p8, pt)
        assert p8 == identity
    enc = set()
    for x, y in points:
        enc.add((y | ((x & 1) << 255)).to_bytes(32, "little"))
        if x == 0:
            enc.add((y | (1 << 255)).to_bytes(32, "little"))
        if y + P < 2**255:
            enc.add(((y + P) | ((x & 1) << 255)).to_bytes(32, "little"))
            if x == 0:
                enc.add(((y + P) | (1 << 255)).to_bytes(32, "little"))
    out = {"small_order": sorted(e.hex() for e in enc)}
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "small_order_points.json"), "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
