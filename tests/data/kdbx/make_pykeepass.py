#!/usr/bin/python3
# Writes the KDBX 4.x fixtures with Debian's python3-pykeepass (run by make_fixtures.sh, with
# /usr/bin/python3). Each database starts as pykeepass's blank database; the script sets the
# cipher, the minor version, compression and the key-derivation items, gives it a fresh master
# seed, IV and salt, and deletes the parsed header's raw bytes so that save() builds the header
# again from those values.
#
# usage: make_pykeepass.py OUTDIR NAME CIPHER MINOR GZIP KDF [key=value...] [--password PW] [--keyfile PATH]
#   CIPHER: aes256 | chacha20 | twofish;  KDF: argon2d | argon2id | aeskdf | aeskdf4
#   argon2*: M (bytes) I P V;  aeskdf*: R;  extra header fields: custom=HEX (field 12), comment=HEX (field 1)
#   content=1: nested groups, entries with protected strings, history and a small attachment;
#   attach=N: one more attachment of N random bytes (to make a payload of several blocks)
import hashlib
import os
import sys

from construct import Container
from Cryptodome.Cipher import AES
from pykeepass import create_database
from pykeepass.kdbx_parsing.common import compute_key_composite

KDF_IDS = {
    'argon2d': bytes.fromhex('ef636ddf8c29444b91f7a9a403e30a0c'),
    'argon2id': bytes.fromhex('9e298b1956db4773b23dfc3ec6f0a1e6'),
    'aeskdf': bytes.fromhex('c9d9f39a628a4460bf740d08c18a4fea'),
    'aeskdf4': bytes.fromhex('7c02bb8279a74ac0927d114a00648238'),
}


def item(typ, key, value):
    return Container(type=typ, key=key, value=value, next_byte=1)


def add_content(kp):
    root = kp.root_group
    internet = kp.add_group(root, 'Internet', notes='Sites')
    deep = kp.add_group(internet, 'Deep \u6df1\u3044')
    kp.add_group(root, 'Banking')
    mail = kp.add_entry(root, 'Mail & <calendar>', 'ann@example.com', 'old password 1',
                        url='https://mail.example.com/?a=1&b=2', tags=['work', 'mail'])
    mail.save_history()
    mail.password = 'old password 2'
    mail.save_history()
    mail.password = 'c0rrect "horse" & \u00fcn\u00efc\u00f6d\u00e9 \U0001f511'
    mail.notes = 'line one\n\ttabbed line two\n"quoted" \'single\' & done'
    mail.set_custom_property('PIN', '0042')
    mail._xpath('String/Key[text()="PIN"]/../Value', first=True).set('Protected', 'True')
    mail.set_custom_property('Account No', '12-34-56')
    mail.add_attachment(kp.add_binary(b'hello, attachment\n'), 'readme.txt')
    kp.add_entry(internet, 'Forum', 'bob', '', url='https://forum.example.org')
    kp.add_entry(deep, 'Shop', '', 'x')


def main():
    args = sys.argv[1:]
    password = keyfile = None
    if '--password' in args:
        i = args.index('--password')
        password = args[i + 1]
        del args[i:i + 2]
    if '--keyfile' in args:
        i = args.index('--keyfile')
        keyfile = args[i + 1]
        del args[i:i + 2]
    outdir, name, cipher, minor, gzip, kdf = args[:6]
    params = dict(a.split('=', 1) for a in args[6:])
    path = os.path.join(outdir, name)

    kp = create_database(path, password=password, keyfile=keyfile)
    header = kp.kdbx.header.value
    header.minor_version = int(minor)
    dyn = header.dynamic_header
    dyn.cipher_id.data = cipher
    dyn.compression_flags.data.compression = gzip == '1'
    dyn.master_seed.data = os.urandom(32)
    dyn.encryption_iv.data = os.urandom(12 if cipher == 'chacha20' else 16)

    items = [item(0x42, '$UUID', KDF_IDS[kdf])]
    if kdf.startswith('argon2'):
        items += [item(0x05, 'I', int(params['I'])), item(0x05, 'M', int(params['M'])),
                  item(0x04, 'P', int(params['P'])), item(0x42, 'S', os.urandom(32)),
                  item(0x04, 'V', int(params['V'], 0))]
    else:
        items += [item(0x05, 'R', int(params['R'])), item(0x42, 'S', os.urandom(32))]
    items[-1].next_byte = 0
    kdfdict = dyn.kdf_parameters.data.dict
    for k in list(kdfdict.keys()):
        del kdfdict[k]
    for it in items:
        kdfdict[it.key] = it

    # Optional fields go before the end field, in the order given.
    end = dyn.pop('end')
    if 'custom' in params:
        dyn['public_custom_data'] = Container(id='public_custom_data', data=bytes.fromhex(params['custom']))
    if 'comment' in params:
        dyn['comment'] = Container(id='comment', data=bytes.fromhex(params['comment']))
    dyn['end'] = end

    del kp.kdbx.header['data']

    if params.get('content') == '1':
        add_content(kp)
    if 'attach' in params:
        blob = kp.add_binary(os.urandom(int(params['attach'])), compressed=False, protected=False)
        kp.find_entries(title='Mail & <calendar>', first=True).add_attachment(blob, 'random.bin')

    transformed = None
    if kdf == 'aeskdf4':
        # pykeepass derives keys only for the 3.x AES-KDF id; the derivation is the same.
        composite = compute_key_composite(password=password, keyfile=keyfile)
        seed = kdfdict['S'].value
        block = composite
        aes = AES.new(seed, AES.MODE_ECB)
        for _ in range(int(params['R'])):
            block = aes.encrypt(block)
        transformed = hashlib.sha256(block).digest()
    kp.save(transformed_key=transformed)


if __name__ == '__main__':
    main()
