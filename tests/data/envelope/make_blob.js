// Seals a fixed plaintext the way the envelope does, with Node's crypto only, under a fixed
// epoch key and salt. Writes blob_fixed_salt.json. Run: node make_blob.js
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const str = (s) => { const b = Buffer.from(s); const n = Buffer.alloc(4); n.writeUInt32BE(b.length); return Buffer.concat([n, b]); };
const fill = (n, f) => Buffer.from(Array.from({ length: n }, (_, i) => f(i) & 255));

const key = fill(32, (i) => 0x10 + i);
const salt = fill(32, (i) => 0xc0 + i);
const loc = { account: 'abcdefghijklmnopqrstuvwxyz234567', collection: 'bookmarks', kind: 1, seq: 5, epoch: 3 };
const plaintext = Buffer.from('{"hello":"world"}');

const header = Buffer.alloc(41);
header.write('VNE', 0, 'latin1');
header[3] = 1;
header[4] = 1;
header.writeUInt32BE(loc.epoch, 5);
salt.copy(header, 9);

const okm = Buffer.from(crypto.hkdfSync('sha256', key, salt, Buffer.from('vantrel v1 envelope message key'), 44));
const seq = Buffer.alloc(8);
seq.writeBigUInt64BE(BigInt(loc.seq));
const aad = Buffer.concat([Buffer.from('vantrel v1 envelope aad'), header, str(loc.account), str(loc.collection),
  Buffer.from([loc.kind]), seq]);
const padLen = Math.ceil((plaintext.length + 4) / 1024) * 1024;
const padded = Buffer.alloc(padLen);
padded.writeUInt32BE(plaintext.length, 0);
plaintext.copy(padded, 4);
const c = crypto.createCipheriv('aes-256-gcm', okm.subarray(0, 32), okm.subarray(32, 44));
c.setAAD(aad);
const blob = Buffer.concat([header, c.update(padded), c.final(), c.getAuthTag()]);

fs.writeFileSync(path.join(__dirname, 'blob_fixed_salt.json'), JSON.stringify({
  key: key.toString('hex'), salt: salt.toString('hex'), location: loc,
  plaintext: plaintext.toString('hex'), blob: blob.toString('hex'),
}, null, 1) + '\n');
