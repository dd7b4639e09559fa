// Derives the account of the all-zero recovery secret ("abandon" x 23 + "art") with the noble
// libraries (versions pinned in package-lock.json) and writes zero_account.json: its words and
// recovery code, account identifier, root public key and the SHA-256 of its recovery KEM public
// key. The hybrid KEM (X-Wing: ML-KEM-768 + X25519, HPKE KEM 0x647A) and its key-pair derivation
// from input keying material come from @noble/post-quantum and @noble/hashes; before writing
// anything the script checks itself against the published vectors in ../testvectors.
//
// Run: npm ci && node make_zero_account.mjs
import { ed25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { shake256 } from '@noble/hashes/sha3.js';
import { ml_kem768_x25519 } from '@noble/post-quantum/hybrid.js';
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const vectors = join(here, '..', 'testvectors');
const hex = (b) => Buffer.from(b).toString('hex');
const unhex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));
const utf8 = (s) => new TextEncoder().encode(s);
const cat = (...parts) => Uint8Array.from(Buffer.concat(parts.map((p) => Buffer.from(p))));
const base32 = (buf) => {
  const abc = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0, acc = 0, out = '';
  for (const x of buf) {
    acc = ((acc << 8) | x) & 0xffff; bits += 8;
    while (bits >= 5) { out += abc[(acc >>> (bits - 5)) & 31]; bits -= 5; }
  }
  if (bits > 0) out += abc[(acc << (5 - bits)) & 31];
  return out;
};
const fail = (what) => { throw new Error('self-check failed: ' + what); };

// HKDF-SHA256 without a salt, the label as the info string.
const derive = (ikm, label, length) => hkdf(sha256, ikm, undefined, utf8(label), length);

// HPKE's key-pair derivation for KEM 0x647A: SHAKE256(ikm || "HPKE-v1" || "KEM" || I2OSP(0x647A, 2)
// || I2OSP(len(label), 2) || label || I2OSP(32, 2)) with label "DeriveKeyPair" is the 32-byte
// X-Wing seed.
const deriveKeyPair = (ikm) => {
  const label = utf8('DeriveKeyPair');
  const seed = shake256(cat(ikm, utf8('HPKE-v1'), utf8('KEM'), [0x64, 0x7a], [0, label.length], label, [0, 32]),
    { dkLen: 32 });
  return ml_kem768_x25519.keygen(seed);
};

// Self-checks: X-Wing key generation and HPKE's DeriveKeyPair against their published vectors.
{
  const xw = JSON.parse(readFileSync(join(vectors, 'xwing_mlkem768x25519.json'))).vectors;
  for (const v of xw) {
    if (hex(ml_kem768_x25519.keygen(unhex(v.seed)).publicKey) !== v.pk.toLowerCase()) fail('X-Wing keygen');
  }
  const hp = JSON.parse(readFileSync(join(vectors, 'hpke_mlkem768x25519_hkdfsha256.json')));
  const list = [...hp.full_base_mode, ...hp.kem_only];
  if (list.length === 0) fail('no DeriveKeyPair vector found');
  for (const v of list) {
    const derived = deriveKeyPair(unhex(v.ikmR));
    if (hex(derived.publicKey) !== v.pkRm.toLowerCase()) fail('DeriveKeyPair public key');
  }
}

const secret = new Uint8Array(32);
const words = readFileSync(join(vectors, 'bip39_english.txt'), 'utf8').split('\n').slice(0, 2048);
const bits = [...secret, sha256(secret)[0]].map((b) => b.toString(2).padStart(8, '0')).join('');
const mnemonic = [];
for (let i = 0; i < 24; i++) mnemonic.push(words[parseInt(bits.slice(i * 11, i * 11 + 11), 2)]);

const master = derive(secret, 'vantrel v1 account master key', 32);
const rootPub = ed25519.getPublicKey(derive(master, 'vantrel v1 account signing key', 32));
const recovery = deriveKeyPair(derive(master, 'vantrel v1 recovery kem seed', 64));
if (recovery.publicKey.length !== 1216) fail('recovery key length');

const out = {
  mnemonic: mnemonic.join(' '),
  kit_uri: 'vantrel:v1:' + base32(secret),
  account_id: base32(sha256(rootPub).subarray(0, 20)).toLowerCase(),
  root_public_base64: Buffer.from(rootPub).toString('base64'),
  recovery_kem_public_sha256: hex(sha256(recovery.publicKey)),
};
writeFileSync(join(here, 'zero_account.json'), JSON.stringify(out, null, 1) + '\n');
