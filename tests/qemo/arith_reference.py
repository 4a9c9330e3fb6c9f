#!/usr/bin/env python3
"""Independent model of the engine's Q10 logarithms/exponentials and of the
efloat software float, written from their definitions with Python's exact
integers (>> floors, like an arithmetic shift).

  arith_reference.py log     one line per 16-bit x:
                             x log2 log2p_fast log2f_fast log2l_fast(x) log2l_fast(x << 16 | x & 0xFFFF)
  arith_reference.py exp     one line per 16-bit a:
                             a exp2 exp2p_fast exp2f_fast exp2l_fast
  arith_reference.py efloat  random operands (fixed seed), one line each:
                             x y q s  long2efloat(x) long2efloat(y)=b short2efloat(s)
                             efloat2long(a) efloat2short(a) add sub mul div
                             mul_fix_efloat(q, b) mul_fix_efloat_fix(q, b) mul_fix_efloat_lfix(q, b)
                             (a = long2efloat(x); div is 0 when b's mantissa is 0)

Where the definition keeps a wrap-around or divides by zero, the engine
saturates instead; the operands drawn here stay clear of those cases.
"""
import random
import sys


def wrap16(x):
    x &= 0xFFFF
    return x - 0x10000 if x & 0x8000 else x


def wrap32(x):
    x &= 0xFFFFFFFF
    return x - 0x100000000 if x & 0x80000000 else x


def sat16(x):
    return max(-32768, min(32767, x))


def sat32(x):
    return max(-2**31, min(2**31 - 1, x))


def norm16(x):
    if x == 0 or x <= -32768 or x > 32767:
        return 0
    v, k = abs(x), 0
    while v < 0x4000:
        v, k = v << 1, k + 1
    return k


def norm32(x):
    if x == 0 or x == -2**31:
        return 0
    v, k = abs(x), 0
    while v < 0x40000000:
        v, k = v << 1, k + 1
    return k


# Polynomial terms: +t*K is (t*K + 0x4000) >> 15, -t*K is (0x4000 - t*K) >> 15.
def plus(t, k):
    return (t * k + 0x4000) >> 15


def minus(t, k):
    return (0x4000 - t * k) >> 15


def p6(c):
    c2 = (c * c) >> 14
    c3 = (c * c2) >> 14
    c4 = (c * c3) >> 14
    c5 = (c * c4) >> 14
    return c + plus(c, 14462) + minus(c2, 23135) + plus(c3, 13412) + minus(c4, 6166) + plus(c5, 1427)


def p3(c):
    c2 = (c * c) >> 14
    c3 = (c * c2) >> 14
    return c + plus(c, 13565) + minus(c2, 18627) + plus(c3, 5051)


def e5(f):
    f2 = (f * f) >> 15
    f3 = (f2 * f) >> 15
    f4 = (f3 * f) >> 15
    f5 = (f4 * f) >> 15
    return plus(f, 22713) + plus(f2, 7869) + plus(f3, 1831) + plus(f4, 293) + plus(f5, 62)


def e3(f):
    f2 = (f * f) >> 15
    f3 = (f2 * f) >> 15
    return plus(f, 22832) + plus(f2, 7346) + plus(f3, 2590) - 5


def log2(x):
    x = min(max(x, 1), 32767)
    k = norm16(x)
    return (sat16(x << k) >> 4) - 1024 * k - 2048


def exp2(a):
    if a >= 0:
        return 32767
    if a < -15359:
        return 0
    return (((a & 0x3FF) | 0x400) * 16) >> (-1 - (a >> 10))


def log2p(x):
    if x <= 0:
        return -32768
    k = norm16(x)
    return (p6((x << k) - 0x4000) >> 4) - 1024 * (k + 1)


def log2f(x):
    if x <= 0:
        return -32768
    k = norm16(x)
    return (wrap16(p3((x << k) - 0x4000) + 20) >> 4) - 1024 * (k + 1)


def log2l(x):
    if x == 0:
        return -32768
    if x < 0:
        x = 2**31 - 1 if x == -2**31 else -x
    k = norm32(x)
    return (p6(((x << k) >> 16) - 0x4000) >> 4) - 1024 * k + 1024


def fraction_q15(a):
    return (a << 5) & 0x7FE0


def exp2p(a):
    if a >= 0:
        return 32767
    if a < -15360:
        return 0
    return ((e5(fraction_q15(a)) >> 1) | 0x4000) >> (-1 - (a >> 10))


def exp2f(a):
    if a >= 0:
        return 32767
    if a < -15360:
        return 0
    return ((e3(fraction_q15(a)) >> 1) + 0x4000) >> (-1 - (a >> 10))


def exp2l(a):
    if a >= 2048:
        return 2**31 - 1
    if a == -32768:
        return 0
    m = ((e5(fraction_q15(a)) >> 1) | 0x4000) << 14
    s = (a >> 10) + 1
    return m << s if s >= 0 else m >> -s


# efloat: exponent in the high half, mantissa in the low half.
def split(a):
    return wrap16(a), wrap16(a >> 16)


def join(m, e):
    return wrap32(((e & 0xFFFF) << 16) | (m & 0xFFFF))


def long2efloat(a):
    k = norm32(a)
    return join(wrap32(a << k) >> 16, -k)


def short2efloat(x):
    k = norm16(x)
    return join(wrap16(x << k), -k)


def efloat2long(a):
    m, e = split(a)
    v = m << 16
    return sat32(v << e if e >= 0 else v >> -e)


def efloat2short(a):
    m, e = split(a)
    return sat16(m << e if e >= 0 else m >> -e)


def add_or_sub(a, b, sign):
    (ma, ea), (mb, eb) = split(a), split(b)
    big = max(ea, eb)
    if ea >= eb:
        xa, xb = ma >> 1, mb >> (big - eb + 1)
    else:
        xa, xb = ma >> (big - ea + 1), mb >> 1
    s = xa + sign * xb
    k = norm16(s)
    return join(wrap16(s << k), big - k + 1)


def mul(a, b):
    (ma, ea), (mb, eb) = split(a), split(b)
    p = wrap16((ma * mb * 2) >> 16)
    if abs(p) & 0x4000:
        return join(p, ea + eb)
    return join(wrap16(2 * p), ea + eb - 1)


def div(a, b):
    (ma, ea), (mb, eb) = split(a), split(b)
    num = (ma >> 1) << 15
    q = abs(num) // abs(mb)  # integer division truncating toward zero
    q = q if (num >= 0) == (mb > 0) else -q
    e = ea - eb + 1
    if not abs(q) & 0x4000:
        q, e = 2 * q, e - 1
    return join(wrap16(q), e)


def mul_fix(x, b):
    mb, eb = split(b)
    p = x * mb * 2
    k = norm32(p)
    return join(wrap32(p << k) >> 16, eb - k)


def mul_fix_fix(x, b):
    mb, eb = split(b)
    if x == 0 or mb == 0:
        return 0
    p = x * mb * 2
    if norm32(p) < eb:
        return 32767 if p > 0 else -32768
    return wrap16(p >> (16 - eb) if eb <= 16 else p << (eb - 16))


def mul_fix_lfix(x, b):
    mb, eb = split(b)
    p = x * mb * 2
    return p >> -eb if eb <= 0 else sat32(p << eb)


def main(what):
    out = sys.stdout
    if what == "log":
        for x in range(-32768, 32768):
            wide = wrap32((x << 16) | (x & 0xFFFF))
            out.write(f"{x} {log2(x)} {log2p(x)} {log2f(x)} {log2l(x)} {log2l(wide)}\n")
    elif what == "exp":
        for a in range(-32768, 32768):
            out.write(f"{a} {exp2(a)} {exp2p(a)} {exp2f(a)} {exp2l(a)}\n")
    elif what == "efloat":
        rng = random.Random(20261212)
        for _ in range(20000):
            x = wrap32(rng.getrandbits(32)) >> rng.randrange(0, 31)
            y = wrap32(rng.getrandbits(32)) >> rng.randrange(0, 31)
            q = max(-32767, wrap16(rng.getrandbits(16)))  # -32768 squared would wrap
            s = wrap16(rng.getrandbits(16))
            a, b = long2efloat(x), long2efloat(y)
            row = [x, y, q, s, a, b, short2efloat(s), efloat2long(a), efloat2short(a),
                   add_or_sub(a, b, 1), add_or_sub(a, b, -1), mul(a, b),
                   div(a, b) if split(b)[0] != 0 else 0,
                   mul_fix(q, b), mul_fix_fix(q, b), mul_fix_lfix(q, b)]
            out.write(" ".join(map(str, row)) + "\n")
    else:
        sys.exit(f"unknown table: {what}")


if __name__ == "__main__":
    main(sys.argv[1])
