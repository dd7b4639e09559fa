// Makes state_golden.json and the device identity that opens it, with node's own crypto only:
// the state key is HKDF-SHA256 over the signing seed (no salt, info = label, 0, account), the
// sealed part is 0x01, the nonce, and AES-256-GCM of the secret JSON with its tag; the additional
// data is the same label, a zero byte and the account.
// Run: node make_state_golden.js   (writes the files next to this script)
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const seed = Buffer.alloc(32);
for (let i = 0; i < 32; i++) seed[i] = i + 1;
const kemSeed = Buffer.alloc(32, 0x42);
const account = 'golden2account3id4for5state6test';
const nonce = Buffer.from('000102030405060708090a0b', 'hex');
const label = 'vantrel/mac/state/v1';

const secret = JSON.stringify({
  name: 'Safari on Golden',
  namePublished: true,
  mapping: { b1: 's1', b2: 's2' },
  separators: [{ id: 'sep:x', parentId: 'p', index: 2 }],
  pendingReplace: true,
  retireDevice: 'olddevice',
  passwordsOff: true,
});

const info = Buffer.concat([Buffer.from(label), Buffer.from([0]), Buffer.from(account)]);
const key = Buffer.from(crypto.hkdfSync('sha256', seed, Buffer.alloc(0), info, 32));
const c = crypto.createCipheriv('aes-256-gcm', key, nonce);
c.setAAD(info);
const ct = Buffer.concat([c.update(Buffer.from(secret)), c.final(), c.getAuthTag()]);
const sealed = Buffer.concat([Buffer.from([1]), nonce, ct]);

const state = {
  account,
  safariPath: '/golden/Safari',
  lastSync: '2026-03-04T05:06:07.5+01:00',
  sealed: sealed.toString('base64'),
};
const identity = {
  Account: account,
  Keys: { sign: seed.toString('base64'), kem: kemSeed.toString('base64') },
  Collections: ['bookmarks', 'meta'],
};
const dir = __dirname;
fs.writeFileSync(path.join(dir, 'state_golden.json'), JSON.stringify(state));
fs.writeFileSync(path.join(dir, 'state_golden_identity.json'), JSON.stringify(identity));
fs.writeFileSync(path.join(dir, 'state_golden_secret.json'), secret);
fs.writeFileSync(path.join(dir, 'state_golden_key.hex'), key.toString('hex') + '\n');
