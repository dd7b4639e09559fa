// Derives everything an account is from one fixed recovery secret, with Node's crypto only,
// and writes account_fixture.json. Run: node make_account_fixture.js
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const hkdf = (ikm, info, len) =>
  Buffer.from(crypto.hkdfSync('sha256', ikm, Buffer.alloc(0), Buffer.from(info), len));
const sha256 = (b) => crypto.createHash('sha256').update(b).digest();
const edPublic = (seed) => {
  const der = Buffer.concat([Buffer.from('302e020100300506032b657004220420', 'hex'), seed]);
  const priv = crypto.createPrivateKey({ key: der, format: 'der', type: 'pkcs8' });
  return crypto.createPublicKey(priv).export({ format: 'der', type: 'spki' }).subarray(-32);
};
const base32 = (buf) => {
  const abc = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0, acc = 0, out = '';
  for (const b of buf) {
    acc = (acc << 8) | b; bits += 8;
    while (bits >= 5) { out += abc[(acc >>> (bits - 5)) & 31]; bits -= 5; }
  }
  if (bits > 0) out += abc[(acc << (5 - bits)) & 31];
  return out;
};
const i2osp2 = (n) => Buffer.from([n >> 8, n & 255]);

const secret = Buffer.from('000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f', 'hex');
const master = hkdf(secret, 'vantrel v1 account master key', 32);
const signSeed = hkdf(master, 'vantrel v1 account signing key', 32);
const rootPub = edPublic(signSeed);
const kemSeed = hkdf(master, 'vantrel v1 recovery kem seed', 64);
// The hybrid KEM's labelled key-pair derivation: its 32-byte output is the private key's byte form.
const label = Buffer.from('DeriveKeyPair');
const recoveryPriv = crypto.createHash('shake256', { outputLength: 32 }).update(Buffer.concat([
  kemSeed, Buffer.from('HPKE-v1'), Buffer.from('KEM'), Buffer.from([0x64, 0x7a]),
  i2osp2(label.length), label, i2osp2(32)])).digest();

const words = fs.readFileSync(path.join(__dirname, '..', 'testvectors', 'bip39_english.txt'), 'utf8')
  .split('\n').slice(0, 2048);
const bits = [...Buffer.concat([secret, sha256(secret).subarray(0, 1)])]
  .map((b) => b.toString(2).padStart(8, '0')).join('');
const mnemonic = [];
for (let i = 0; i < 24; i++) mnemonic.push(words[parseInt(bits.slice(i * 11, i * 11 + 11), 2)]);

const out = {
  secret: secret.toString('hex'),
  master_key: master.toString('hex'),
  root_seed: signSeed.toString('hex'),
  root_public: rootPub.toString('hex'),
  account_id: base32(sha256(rootPub).subarray(0, 20)).toLowerCase(),
  recovery_kem_seed: kemSeed.toString('hex'),
  recovery_private: recoveryPriv.toString('hex'),
  mnemonic: mnemonic.join(' '),
  kit_uri: 'vantrel:v1:' + base32(secret),
};
fs.writeFileSync(path.join(__dirname, 'account_fixture.json'), JSON.stringify(out, null, 1) + '\n');
