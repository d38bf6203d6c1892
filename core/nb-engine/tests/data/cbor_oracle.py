"""Canonical CBOR from cbor2, the reference the hand-written encoders are held to.

Reads one case a line from standard input and writes the hex of its canonical encoding:
  body <prev> <items> <version> <vault_id> <device_id> <created_at> <head_revision>
  envelope <n> <v> <ct> <alg> <enc> <kid>
Byte fields are hex ("-" for empty), integers decimal.
"""
import sys

import cbor2


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


for line in sys.stdin:
    kind, *f = line.split()
    if kind == "body":
        value = {
            "prev": unhex(f[0]),
            "items": unhex(f[1]),
            "version": int(f[2]),
            "vault_id": unhex(f[3]),
            "device_id": unhex(f[4]),
            "created_at": int(f[5]),
            "head_revision": int(f[6]),
        }
    else:
        value = {"v": int(f[1]), "ct": unhex(f[2]), "alg": f[3], "kid": unhex(f[5])}
        if unhex(f[0]):
            value["n"] = unhex(f[0])
        if unhex(f[4]):
            value["enc"] = unhex(f[4])
    print(cbor2.dumps(value, canonical=True).hex())
