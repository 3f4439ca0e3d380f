#!/usr/bin/env python3
"""Makes and checks Matter manual pairing codes, independently of the C++ encoder.

The expected codes in the tests, the demo world and the shipped bundle come from here, so that a
fault in the encoder cannot hide behind codes it made itself. The Verhoeff tables are built from
their published definition, not copied: the multiplication of the dihedral group D5, the
permutation table as the powers of the base permutation (1 5 7 6 2 8 3 0 9 4), and the inverse
of each element under that multiplication.

  manual-pairing-code.py PASSCODE DISCRIMINATOR [VENDOR PRODUCT]   prints the code
  manual-pairing-code.py --check CODE...                            prints each code's fields
"""
import sys

# D5: elements 0-4 are the rotations, 5-9 the reflections.
def d5(j, k):
    if j < 5 and k < 5:
        return (j + k) % 5
    if j < 5:
        return 5 + (j + k) % 5
    if k < 5:
        return 5 + (j - k) % 5
    return (j - k) % 5

D = [[d5(j, k) for k in range(10)] for j in range(10)]
BASE = [1, 5, 7, 6, 2, 8, 3, 0, 9, 4]
P = [list(range(10))]
for _ in range(7):
    P.append([BASE[x] for x in P[-1]])
INV = [next(k for k in range(10) if D[j][k] == 0) for j in range(10)]

# The published tables, as a guard on the construction above.
assert D[5] == [5, 9, 8, 7, 6, 0, 4, 3, 2, 1]
assert P[4] == [9, 4, 5, 3, 1, 2, 6, 8, 7, 0]
assert INV == [0, 4, 3, 2, 1, 5, 6, 7, 8, 9]


def check_digit(digits):
    c = 0
    for i, ch in enumerate(reversed(digits)):
        c = D[c][P[(i + 1) % 8][int(ch)]]
    return str(INV[c])


def valid(code):
    c = 0
    for i, ch in enumerate(reversed(code)):
        c = D[c][P[i % 8][int(ch)]]
    return c == 0


assert check_digit("236") == "3" and valid("2363")  # the textbook example


def make(passcode, discriminator, vendor=None, product=None):
    short = discriminator >> 8
    body = str(((1 if vendor is not None else 0) << 2) | (short >> 2))
    body += "%05d" % (((short & 3) << 14) | (passcode & 0x3FFF))
    body += "%04d" % (passcode >> 14)
    if vendor is not None:
        body += "%05d%05d" % (vendor, product)
    return body + check_digit(body)


def fields(code):
    first, middle, last = int(code[0]), int(code[1:6]), int(code[6:10])
    out = {
        "valid": valid(code),
        "shortDiscriminator": ((first & 3) << 2) | (middle >> 14),
        "passcode": (last << 14) | (middle & 0x3FFF),
    }
    if len(code) == 21:
        out["vendor"], out["product"] = hex(int(code[10:15])), hex(int(code[15:20]))
    return out


# The standard's own examples.
assert make(20202021, 3840) == "34970112332"
assert make(20202021, 3840, 0xFFF1, 0x8001) == "749701123365521327694"

if __name__ == "__main__":
    args = sys.argv[1:]
    if args and args[0] == "--check":
        for code in args[1:]:
            print(code, fields(code))
    else:
        print(make(*[int(a, 0) for a in args]))
