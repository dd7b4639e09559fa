// Builds the signed-message fixtures of the auth tests with Node's crypto only and writes
// request_empty.json, head.json and snapshot.json. Run: node make_fixtures.js
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const sha256 = (b) => crypto.createHash('sha256').update(b).digest();
const edKey = (seed) => crypto.createPrivateKey({
  key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]),
  format: 'der', type: 'pkcs8' });
const edPublic = (seed) =>
  crypto.createPublicKey(edKey(seed)).export({ format: 'der', type: 'spki' }).subarray(-32);
const sign = (seed, msg) => crypto.sign(null, msg, edKey(seed));
const base32lower = (buf) => {
  const abc = 'abcdefghijklmnopqrstuvwxyz234567';
  let bits = 0, acc = 0, out = '';
  for (const b of buf) {
    acc = (acc << 8) | b; bits += 8;
    while (bits >= 5) { out += abc[(acc >>> (bits - 5)) & 31]; bits -= 5; }
  }
  if (bits > 0) out += abc[(acc << (5 - bits)) & 31];
  return out;
};
const id = (pub) => base32lower(sha256(pub).subarray(0, 20));

const str = (s) => { const b = Buffer.from(s); const n = Buffer.alloc(4); n.writeUInt32BE(b.length); return Buffer.concat([n, b]); };
const u64 = (v) => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(v)); return b; };
const i64 = (v) => { const b = Buffer.alloc(8); b.writeBigInt64BE(BigInt(v)); return b; };
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; };
const fill = (n, f) => Buffer.from(Array.from({ length: n }, (_, i) => f(i) & 255));
const hex = (b) => Buffer.from(b).toString('hex');
const write = (name, obj) => fs.writeFileSync(path.join(__dirname, name), JSON.stringify(obj, null, 1) + '\n');

const seed = fill(32, (i) => 0x40 + i);
const deviceId = id(edPublic(seed));

// A request whose five texts are all empty, with an empty body.
{
  const time = -2;  // before 1970, to show two's complement
  const nonce = fill(16, (i) => 0xa0 + i);
  const msg = Buffer.concat([str('vantrel v1 request'), str(''), str(''), str(''), str(''), str(''),
    i64(time), nonce, sha256(Buffer.alloc(0))]);
  write('request_empty.json', {
    seed: hex(seed), time, nonce: hex(nonce), message: hex(msg), signature: hex(sign(seed, msg)),
  });
}

// A first head with LogSeq and Epoch 0, and its successor with both set.
const headMessage = (h) => Buffer.concat([str('vantrel v2 head'), str(h.AccountID), str(h.Collection),
  u64(h.Seq), h.EntryHash, h.Prev, u64(h.LogSeq), h.LogHash, u32(h.Epoch), str(h.DeviceID), i64(h.Time)]);
const headJSON = (h) => {
  const o = {};
  if (h.Version) o.Version = h.Version;
  o.AccountID = h.AccountID; o.Collection = h.Collection; o.Seq = h.Seq;
  o.EntryHash = [...h.EntryHash]; o.Prev = [...h.Prev];
  if (h.LogSeq) o.LogSeq = h.LogSeq;
  o.LogHash = [...h.LogHash];
  if (h.Epoch) o.Epoch = h.Epoch;
  o.DeviceID = h.DeviceID; o.Time = h.Time; o.Sig = h.Sig.toString('base64');
  return JSON.stringify(o);
};
const signHead = (h) => {
  h.DeviceID = deviceId;
  const msg = headMessage(h);
  h.Sig = sign(seed, msg);
  const hash = sha256(Buffer.concat([msg, str(h.Sig)]));
  return { message: hex(msg), sig: hex(h.Sig), hash: hex(hash), json: headJSON(h) };
};
{
  const account = 'abcdefghijklmnopqrstuvwxyz234567';
  const first = { Version: 2, AccountID: account, Collection: 'bookmarks', Seq: 1,
    EntryHash: fill(32, (i) => i), Prev: Buffer.alloc(32), LogSeq: 0, LogHash: Buffer.alloc(32),
    Epoch: 0, Time: 1700000000 };
  const a = signHead(first);
  const second = { Version: 2, AccountID: account, Collection: 'bookmarks', Seq: 2,
    EntryHash: fill(32, (i) => 255 - i), Prev: Buffer.from(a.hash, 'hex'), LogSeq: 7,
    LogHash: fill(32, (i) => 3 * i), Epoch: 3, Time: 1700000060 };
  const b = signHead(second);
  write('head.json', { seed: hex(seed), device_id: deviceId, first: a, second: b });
}

// A snapshot statement.
{
  const st = { AccountID: 'abcdefghijklmnopqrstuvwxyz234567', Collection: 'vault', Seq: 0,
    HeadHash: Buffer.alloc(32), BlobHash: fill(32, (i) => 7 * i), LogSeq: 4, LogHash: fill(32, (i) => 100 + i),
    Epoch: 2, DeviceID: deviceId, Time: 1700000123 };
  const msg = Buffer.concat([str('vantrel v2 snapshot'), str(st.AccountID), str(st.Collection), u64(st.Seq),
    st.HeadHash, st.BlobHash, u64(st.LogSeq), st.LogHash, u32(st.Epoch), str(st.DeviceID), i64(st.Time)]);
  const sig = sign(seed, msg);
  const json = JSON.stringify({ AccountID: st.AccountID, Collection: st.Collection, Seq: st.Seq,
    HeadHash: [...st.HeadHash], BlobHash: [...st.BlobHash], LogSeq: st.LogSeq, LogHash: [...st.LogHash],
    Epoch: st.Epoch, DeviceID: st.DeviceID, Time: st.Time, Sig: sig.toString('base64') });
  write('snapshot.json', { seed: hex(seed), message: hex(msg), sig: hex(sig), json });
}
