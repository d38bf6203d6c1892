#!/usr/bin/python3
"""An independent reader and writer of the encrypted export file, on PyNaCl and argon2-cffi.

    export_peer.py decrypt FILE PASSPHRASE          writes the document text to standard output
    export_peer.py encrypt DOCUMENT OUT PASSPHRASE M_KIB T P
"""
import os
import struct
import sys
import unicodedata

from argon2.low_level import Type, hash_secret_raw
from nacl.bindings import (crypto_aead_xchacha20poly1305_ietf_decrypt,
                           crypto_aead_xchacha20poly1305_ietf_encrypt)

# The Unicode White_Space property.
WHITE_SPACE = "".join(map(chr, [*range(0x09, 0x0E), 0x20, 0x85, 0xA0, 0x1680, *range(0x2000, 0x200B),
                                0x2028, 0x2029, 0x202F, 0x205F, 0x3000]))
HEADER = struct.Struct("<4sBBIII")  # magic, version, algorithm, m_kib, t, p; then salt and nonce


def key(passphrase, salt, m_kib, t, p):
    password = unicodedata.normalize("NFKD", passphrase.strip(WHITE_SPACE)).encode()
    return hash_secret_raw(password, salt, time_cost=t, memory_cost=m_kib, parallelism=p,
                           hash_len=32, type=Type.ID, version=19)


def decrypt(path, passphrase):
    data = open(path, "rb").read()
    header = data[:58]
    magic, version, alg, m_kib, t, p = HEADER.unpack(header[:18])
    assert (magic, version, alg) == (b"NBEX", 1, 1), "not a version 1 export"
    salt, nonce = header[18:34], header[34:58]
    padded = crypto_aead_xchacha20poly1305_ietf_decrypt(data[58:], header, nonce,
                                                        key(passphrase, salt, m_kib, t, p))
    (length,) = struct.unpack("<I", padded[:4])
    assert len(padded) % 256 == 0 and not any(padded[4 + length:]), "bad padding"
    sys.stdout.buffer.write(padded[4:4 + length])


def encrypt(document_path, out_path, passphrase, m_kib, t, p):
    document = open(document_path, "rb").read()
    salt, nonce = os.urandom(16), os.urandom(24)
    header = HEADER.pack(b"NBEX", 1, 1, m_kib, t, p) + salt + nonce
    padded = struct.pack("<I", len(document)) + document
    padded += bytes(-len(padded) % 256)
    sealed = crypto_aead_xchacha20poly1305_ietf_encrypt(padded, header, nonce,
                                                        key(passphrase, salt, m_kib, t, p))
    open(out_path, "wb").write(header + sealed)


if __name__ == "__main__":
    if sys.argv[1] == "decrypt":
        decrypt(sys.argv[2], sys.argv[3])
    else:
        encrypt(sys.argv[2], sys.argv[3], sys.argv[4], *map(int, sys.argv[5:8]))
