#!/usr/bin/env python3
"""Seals one epoch key with fixed randomness, independently of the project's code, and writes
wrap_known_answer.json.

The hybrid KEM (ML-KEM-768 + X25519, HPKE KEM 0x647A) is written out below from FIPS 203 and
the X-Wing construction with Python's hashlib; X25519, HKDF's HMAC and AES-256-GCM come from the
`cryptography` package. Before writing anything the script checks itself against the published
vectors in ../testvectors (X-Wing key generation and encapsulation, and the HPKE 0x647A key
schedule), so the fixture rests on those vectors, not on the code under test.

Run: python3 make_wrap_fixture.py
"""
import hashlib
import hmac
import json
import os
import struct

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization

HERE = os.path.dirname(os.path.abspath(__file__))
Q = 3329
N = 256
K = 3
ETA1 = ETA2 = 2
DU, DV = 10, 4


def bitrev7(i):
    return int(f"{i:07b}"[::-1], 2)


ZETAS = [pow(17, bitrev7(i), Q) for i in range(128)]
GAMMAS = [pow(17, 2 * bitrev7(i) + 1, Q) for i in range(128)]


def ntt(f):
    f = list(f)
    i = 1
    length = 128
    while length >= 2:
        for start in range(0, N, 2 * length):
            zeta = ZETAS[i]
            i += 1
            for j in range(start, start + length):
                t = zeta * f[j + length] % Q
                f[j + length] = (f[j] - t) % Q
                f[j] = (f[j] + t) % Q
        length //= 2
    return f


def intt(f):
    f = list(f)
    i = 127
    length = 2
    while length <= 128:
        for start in range(0, N, 2 * length):
            zeta = ZETAS[i]
            i -= 1
            for j in range(start, start + length):
                t = f[j]
                f[j] = (t + f[j + length]) % Q
                f[j + length] = zeta * (f[j + length] - t) % Q
        length *= 2
    return [x * 3303 % Q for x in f]


def mul_ntt(f, g):
    h = [0] * N
    for i in range(128):
        a0, a1, b0, b1 = f[2 * i], f[2 * i + 1], g[2 * i], g[2 * i + 1]
        h[2 * i] = (a0 * b0 + a1 * b1 * GAMMAS[i]) % Q
        h[2 * i + 1] = (a0 * b1 + a1 * b0) % Q
    return h


def add(f, g):
    return [(a + b) % Q for a, b in zip(f, g)]


def bits_of(b):
    return [(byte >> k) & 1 for byte in b for k in range(8)]


def byte_encode(f, d):
    bits = []
    for x in f:
        bits += [(x >> k) & 1 for k in range(d)]
    return bytes(sum(bits[8 * i + k] << k for k in range(8)) for i in range(len(bits) // 8))


def byte_decode(b, d):
    bits = bits_of(b)
    m = Q if d == 12 else 1 << d
    return [sum(bits[i * d + k] << k for k in range(d)) % m for i in range(N)]


def compress(x, d):
    return ((x << d) + Q // 2) // Q % (1 << d)


def decompress(y, d):
    return (y * Q + (1 << (d - 1))) >> d


def sample_ntt(seed):
    stream = hashlib.shake_128(seed).digest(4 * 840)
    out, pos = [], 0
    while len(out) < N:
        c0, c1, c2 = stream[pos], stream[pos + 1], stream[pos + 2]
        pos += 3
        d1 = c0 + 256 * (c1 % 16)
        d2 = c1 // 16 + 16 * c2
        if d1 < Q:
            out.append(d1)
        if d2 < Q and len(out) < N:
            out.append(d2)
    return out


def cbd(b, eta):
    bits = bits_of(b)
    return [(sum(bits[2 * i * eta + j] for j in range(eta)) - sum(bits[2 * i * eta + eta + j] for j in range(eta))) % Q
            for i in range(N)]


def prf(s, n, eta):
    return hashlib.shake_256(s + bytes([n])).digest(64 * eta)


def matrix(rho):
    return [[sample_ntt(rho + bytes([j, i])) for j in range(K)] for i in range(K)]


def mlkem_keygen(d, z):
    g = hashlib.sha3_512(d + bytes([K])).digest()
    rho, sigma = g[:32], g[32:]
    a = matrix(rho)
    s = [ntt(cbd(prf(sigma, i, ETA1), ETA1)) for i in range(K)]
    e = [ntt(cbd(prf(sigma, K + i, ETA1), ETA1)) for i in range(K)]
    t = []
    for i in range(K):
        acc = [0] * N
        for j in range(K):
            acc = add(acc, mul_ntt(a[i][j], s[j]))
        t.append(add(acc, e[i]))
    ek = b"".join(byte_encode(x, 12) for x in t) + rho
    return ek


def mlkem_encaps(ek, m):
    g = hashlib.sha3_512(m + hashlib.sha3_256(ek).digest()).digest()
    key, r = g[:32], g[32:]
    t = [byte_decode(ek[384 * i:384 * (i + 1)], 12) for i in range(K)]
    rho = ek[384 * K:]
    a = matrix(rho)
    y = [ntt(cbd(prf(r, i, ETA1), ETA1)) for i in range(K)]
    e1 = [cbd(prf(r, K + i, ETA2), ETA2) for i in range(K)]
    e2 = cbd(prf(r, 2 * K, ETA2), ETA2)
    u = []
    for i in range(K):
        acc = [0] * N
        for j in range(K):
            acc = add(acc, mul_ntt(a[j][i], y[j]))
        u.append(add(intt(acc), e1[i]))
    mu = [decompress(bit, 1) for bit in bits_of(m)]
    acc = [0] * N
    for j in range(K):
        acc = add(acc, mul_ntt(t[j], y[j]))
    v = add(add(intt(acc), e2), mu)
    c1 = b"".join(byte_encode([compress(x, DU) for x in p], DU) for p in u)
    c2 = byte_encode([compress(x, DV) for x in v], DV)
    return c1 + c2, key


def x25519(priv, pub):
    return X25519PrivateKey.from_private_bytes(priv).exchange(X25519PublicKey.from_public_bytes(pub))


def x25519_base(priv):
    return X25519PrivateKey.from_private_bytes(priv).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)


XWING_LABEL = bytes.fromhex("5c2e2f2f5e5c")


def xwing_keygen(seed):
    expanded = hashlib.shake_256(seed).digest(96)
    pk_m = mlkem_keygen(expanded[:32], expanded[32:64])
    return pk_m + x25519_base(expanded[64:96])


def xwing_encaps(pk, eseed):
    pk_m, pk_x = pk[:1184], pk[1184:]
    ek_x = eseed[32:64]
    ct_x = x25519_base(ek_x)
    ss_x = x25519(ek_x, pk_x)
    ct_m, ss_m = mlkem_encaps(pk_m, eseed[:32])
    ss = hashlib.sha3_256(ss_m + ss_x + ct_x + pk_x + XWING_LABEL).digest()
    return ct_m + ct_x, ss


def hkdf_extract(salt, ikm):
    return hmac.new(salt, ikm, hashlib.sha256).digest()


def hkdf_expand(prk, info, length):
    out, t, i = b"", b"", 1
    while len(out) < length:
        t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
        out += t
        i += 1
    return out[:length]


def key_schedule(shared, info, aead_id, nk):
    suite = b"HPKE" + struct.pack(">HHH", 0x647A, 1, aead_id)
    lx = lambda salt, label, ikm: hkdf_extract(salt, b"HPKE-v1" + suite + label + ikm)
    le = lambda prk, label, inf, n: hkdf_expand(prk, struct.pack(">H", n) + b"HPKE-v1" + suite + label + inf, n)
    ksc = b"\x00" + lx(b"", b"psk_id_hash", b"") + lx(b"", b"info_hash", info)
    secret = lx(shared, b"secret", b"")
    return le(secret, b"key", ksc, nk), le(secret, b"base_nonce", ksc, 12)


def derive_key_pair_seed(ikm):
    suite = b"KEM" + struct.pack(">H", 0x647A)
    label = b"DeriveKeyPair"
    return hashlib.shake_256(ikm + b"HPKE-v1" + suite + struct.pack(">H", len(label)) + label +
                             struct.pack(">H", 32)).digest(32)


def self_check():
    xw = json.load(open(os.path.join(HERE, "..", "testvectors", "xwing_mlkem768x25519.json")))
    for v in xw["vectors"]:
        pk = xwing_keygen(bytes.fromhex(v["seed"]))
        assert pk.hex() == v["pk"].lower(), "x-wing keygen"
        ct, ss = xwing_encaps(pk, bytes.fromhex(v["eseed"]))
        assert ct.hex() == v["ct"].lower() and ss.hex() == v["ss"].lower(), "x-wing encaps"
    hp = json.load(open(os.path.join(HERE, "..", "testvectors", "hpke_mlkem768x25519_hkdfsha256.json")))
    v = hp["full_base_mode"][0]
    assert derive_key_pair_seed(bytes.fromhex(v["ikmR"])).hex() == v["skRm"].lower(), "derive key pair"
    pk = xwing_keygen(bytes.fromhex(v["skRm"]))
    assert pk.hex() == v["pkRm"].lower(), "hpke recipient key"
    enc, ss = xwing_encaps(pk, bytes.fromhex(v["ikmE"]))
    assert enc.hex() == v["enc"].lower() and ss.hex() == v["shared_secret"].lower(), "hpke encap"
    key, nonce = key_schedule(ss, bytes.fromhex(v["info"]), 3, 32)
    assert key.hex() == v["key"].lower() and nonce.hex() == v["base_nonce"].lower(), "key schedule"
    e0 = v["encryptions"][0]
    ct = ChaCha20Poly1305(key).encrypt(nonce, bytes.fromhex(e0["pt"]), bytes.fromhex(e0["aad"]))
    assert ct.hex() == e0["ct"].lower(), "hpke seal"


def lp(b):
    return struct.pack(">I", len(b)) + b


def main():
    self_check()
    account = "abcdefghijklmnopqrstuvwxyz234567"
    epoch = 7
    collection = "bookmarks"
    recipient = "qrstuvwxyzabcdefghijklmnop765432"
    recipient_seed = hashlib.sha256(b"vantrel wrap fixture recipient").digest()
    eseed = hashlib.sha512(b"vantrel wrap fixture encapsulation").digest()
    epoch_key = bytes(range(0x40, 0x60))
    info = lp(b"vantrel v1 epoch key wrap") + lp(account.encode()) + struct.pack(">I", epoch) + \
        lp(collection.encode()) + lp(recipient.encode())
    pk = xwing_keygen(recipient_seed)
    enc, ss = xwing_encaps(pk, eseed)
    key, nonce = key_schedule(ss, info, 2, 32)
    ct = enc + AESGCM(key).encrypt(nonce, epoch_key, b"")
    assert len(ct) == 1168
    out = {
        "account": account,
        "epoch": epoch,
        "collection": collection,
        "recipient": recipient,
        "recipient_seed": recipient_seed.hex(),
        "recipient_public": pk.hex(),
        "eseed": eseed.hex(),
        "epoch_key": epoch_key.hex(),
        "info": info.hex(),
        "ct": ct.hex(),
    }
    with open(os.path.join(HERE, "wrap_known_answer.json"), "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
