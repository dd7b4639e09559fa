// Builds a device record's proof message and signature with Node's crypto only, for keys made
// from a fixed Ed25519 seed and the first hybrid-KEM key of the published X-Wing vectors.
// Writes device_proof.json. Run: node make_device_proof.js
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const edKey = (seed) => crypto.createPrivateKey({
  key: Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]),
  format: 'der', type: 'pkcs8' });
const edPublic = (seed) =>
  crypto.createPublicKey(edKey(seed)).export({ format: 'der', type: 'spki' }).subarray(-32);
const str = (s) => { const b = Buffer.from(s); const n = Buffer.alloc(4); n.writeUInt32BE(b.length); return Buffer.concat([n, b]); };
const list = (items) => { const n = Buffer.alloc(4); n.writeUInt32BE(items.length); return Buffer.concat([n, ...items.map(str)]); };

const xwing = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'testvectors', 'xwing_mlkem768x25519.json'))).vectors[0];
const seed = Buffer.from(Array.from({ length: 32 }, (_, i) => 0x80 + i));
const kemSeed = Buffer.from(xwing.seed, 'hex');
const kemPub = Buffer.from(xwing.pk, 'hex');
const signPub = edPublic(seed);
const account = 'abcdefghijklmnopqrstuvwxyz234567';
const collections = ['a', 'b'];  // the record sorts and de-duplicates b, a, b
const msg = Buffer.concat([str('vantrel v1 device key proof'), str(account), str(signPub), str(kemPub), list(collections)]);
const out = {
  keys_json: JSON.stringify({ sign: seed.toString('base64'), kem: kemSeed.toString('base64') }),
  account,
  sign_pub: signPub.toString('hex'),
  kem_pub: kemPub.toString('hex'),
  message: msg.toString('hex'),
  proof: crypto.sign(null, msg, edKey(seed)).toString('hex'),
};
fs.writeFileSync(path.join(__dirname, 'device_proof.json'), JSON.stringify(out, null, 1) + '\n');
