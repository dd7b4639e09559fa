// Builds membership-log entries of every operation that devices make (1 create, 2 add a device,
// 3 remove a device, 4 rotate), their signed messages, signatures and entry hashes, and writes
// entry_known_answer.json. Written from the entry's published layout alone, with the noble
// libraries for Ed25519 and SHA-256 (versions pinned in package-lock.json), so a slip in the
// project's layout cannot hide in both.
//
// Run: npm ci && node make_entry_fixture.mjs
import { ed25519 } from '@noble/curves/ed25519.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

// ---- the length-prefixed message elements ----
const cat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
};
const u8 = (v) => Uint8Array.of(v);
const u32 = (v) => { const b = new Uint8Array(4); new DataView(b.buffer).setUint32(0, v); return b; };
const u64 = (v) => { const b = new Uint8Array(8); new DataView(b.buffer).setBigUint64(0, BigInt(v)); return b; };
const i64 = (v) => { const b = new Uint8Array(8); new DataView(b.buffer).setBigInt64(0, BigInt(v)); return b; };
const bytes = (b) => cat(u32(b.length), b);
const text = (s) => bytes(new TextEncoder().encode(s));
const list = (items) => cat(u32(items.length), ...items.map(text));

const fill = (n, f) => Uint8Array.from({ length: n }, (_, i) => f(i) & 255);
const hex = (b) => Buffer.from(b).toString('hex');
const b64 = (b) => (b.length ? Buffer.from(b).toString('base64') : null);
const base32lower = (buf) => {
  const abc = 'abcdefghijklmnopqrstuvwxyz234567';
  let bits = 0, acc = 0, out = '';
  for (const x of buf) {
    acc = ((acc << 8) | x) & 0xffff; bits += 8;
    while (bits >= 5) { out += abc[(acc >>> (bits - 5)) & 31]; bits -= 5; }
  }
  if (bits > 0) out += abc[(acc << (5 - bits)) & 31];
  return out;
};
const idOf = (pub) => base32lower(sha256(pub).subarray(0, 20));

// ---- entries ----
const message = (e) => cat(
  text('vantrel v1 membership entry'),
  text(e.AccountID), u64(e.Seq), e.Prev, i64(e.Time), text(e.Signer), u8(e.Op),
  bytes(e.RootPub), bytes(e.RecoveryKEM),
  e.Device ? cat(u8(1), bytes(e.Device.SignPub), bytes(e.Device.KEMPub), list(e.Device.Collections),
    bytes(e.Device.Proof)) : u8(0),
  text(e.DeviceID), u32(e.Epoch), list(e.Collections),
  u32(e.Wraps.length), ...e.Wraps.map((w) => cat(text(w.Recipient), text(w.Collection), bytes(w.Ct))));

// The record's JSON form: members in the record's order, byte strings as Base64, the 32-byte
// hash as an array of numbers, an absent device, byte string or list as null.
const json = (e) => JSON.stringify({
  AccountID: e.AccountID, Seq: e.Seq, Prev: [...e.Prev], Time: e.Time, Signer: e.Signer, Op: e.Op,
  RootPub: b64(e.RootPub), RecoveryKEM: b64(e.RecoveryKEM),
  Device: e.Device ? {
    SignPub: b64(e.Device.SignPub), KEMPub: b64(e.Device.KEMPub),
    Collections: e.Device.Collections.length ? e.Device.Collections : null, Proof: b64(e.Device.Proof),
  } : null,
  DeviceID: e.DeviceID, Epoch: e.Epoch, Collections: e.Collections.length ? e.Collections : null,
  Wraps: e.Wraps.length ? e.Wraps.map((w) => ({ Recipient: w.Recipient, Collection: w.Collection, Ct: b64(w.Ct) }))
    : null,
  Sig: b64(e.Sig),
});

const rootSeed = fill(32, (i) => 0x11 * (i + 1));
const rootPub = ed25519.getPublicKey(rootSeed);
const deviceSeed = fill(32, (i) => 0xc0 + i);
const devicePub = ed25519.getPublicKey(deviceSeed);
const account = idOf(rootPub);
const deviceId = idOf(devicePub);

// Sealed keys and KEM keys are opaque to the layout (it carries their lengths): short patterned
// bytes keep the fixture small.
const kem = (tag) => fill(9, (i) => i * 7 + tag);
const ct = (tag) => fill(11, (i) => i * 13 + tag);
const wrap = (recipient, collection, tag) => ({ Recipient: recipient, Collection: collection, Ct: ct(tag) });
const blank = {
  RootPub: new Uint8Array(0), RecoveryKEM: new Uint8Array(0), Device: null, DeviceID: '', Epoch: 0,
  Collections: [], Wraps: [],
};

const cases = [];
let prev = new Uint8Array(32);
const add = (name, seed, e) => {
  const entry = { ...blank, ...e, AccountID: account, Prev: prev };
  const msg = message(entry);
  entry.Sig = ed25519.sign(msg, seed);
  const hash = sha256(cat(msg, bytes(entry.Sig)));
  cases.push({ name, seed: hex(seed), json: json(entry), message: hex(msg), sig: hex(entry.Sig), hash: hex(hash) });
  prev = hash;
};

add('create: two collections, one wrap each for the recovery key', rootSeed, {
  Seq: 1, Time: 1700000000, Signer: 'root', Op: 1, RootPub: rootPub, RecoveryKEM: kem(1), Epoch: 1,
  Collections: ['bookmarks', 'meta'], Wraps: [wrap('recovery', 'bookmarks', 1), wrap('recovery', 'meta', 2)],
});
add('add a device at time 0, with its record nested', rootSeed, {
  Seq: 2, Time: 0, Signer: 'root', Op: 2, Epoch: 1,
  Device: { SignPub: devicePub, KEMPub: kem(2), Collections: ['bookmarks', 'meta'], Proof: fill(64, (i) => 200 - i) },
  Wraps: [wrap(deviceId, 'bookmarks', 3), wrap(deviceId, 'meta', 4)],
});
add('remove a device at a negative time: no wraps, no lists', deviceSeed, {
  Seq: 3, Time: -1, Signer: deviceId, Op: 3, DeviceID: deviceId,
});
add('rotate to epoch 2 adding a collection: several wraps', rootSeed, {
  Seq: 4, Time: -62135596800, Signer: 'root', Op: 4, Epoch: 2, Collections: ['bookmarks', 'meta', 'vault'],
  Wraps: [wrap('recovery', 'bookmarks', 5), wrap('recovery', 'meta', 6), wrap('recovery', 'vault', 7)],
});
add('add a device whose record has no collections and no proof', deviceSeed, {
  Seq: 5, Time: 4102444800, Signer: deviceId, Op: 2, Epoch: 4294967295,
  Device: { SignPub: fill(32, (i) => i), KEMPub: new Uint8Array(0), Collections: [], Proof: new Uint8Array(0) },
});

writeFileSync(join(here, 'entry_known_answer.json'),
  JSON.stringify({ account, device_id: deviceId, entries: cases }, null, 1) + '\n');
