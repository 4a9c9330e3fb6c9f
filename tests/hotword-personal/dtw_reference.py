#!/usr/bin/python3
"""Independent reference of the personal model's banded DTW match.

Written from the matching rules alone, in plain numpy float32 scalar
arithmetic (sums in row order, no fused or pairwise summation), so that its
results can be compared with the library's value for value.

Input file: cases, each
    case <n_t> <n_w> <columns> <band_radius> <dtw_ref>
    <n_t lines of template values>
    <n_w lines of window values>
Output file: one line per case: "<distance> <probability>" (%.9g; nan, inf).
"""
import sys

import numpy as np

f32 = np.float32


def dot(a, b):
    s = f32(0.0)
    for x, y in zip(a, b):
        s = f32(s + f32(x * y))
    return s


def in_band(i, j, n_t, n_w, r):
    diff = abs(n_t - n_w)
    if n_t < n_w:
        return j <= i + diff + r and i <= j + r
    return i <= j + diff + r and j <= i + r


def local_cost(T, W, i, j, den, r):
    if not in_band(i, j, len(T), len(W), r):
        return f32(np.inf)
    norm = f32(np.sqrt(dot(T[i], T[i])) * np.sqrt(dot(W[j], W[j])))
    if norm == 0:
        # A row without direction is as far from any other as rows can be.
        return f32(f32(2.0) / den)
    return f32(f32(f32(1.0) - f32(dot(T[i], W[j]) / norm)) / den)


def dtw_distance(T, W, r):
    n_t, n_w = len(T), len(W)
    den = f32(n_t + n_w)
    prev = [f32(0.0)] * n_t
    cur = [f32(0.0)] * n_t
    prev[0] = local_cost(T, W, 0, 0, den, r)
    for i in range(1, n_t):
        prev[i] = f32(prev[i - 1] + local_cost(T, W, i, 0, den, r))
    for j in range(1, n_w):
        cur[0] = f32(local_cost(T, W, 0, j, den, r) + prev[0])
        for i in range(1, n_t):
            # The comparisons are written as they must behave with NaN:
            # a failed comparison takes the second candidate.
            m = prev[i] if prev[i] <= prev[i - 1] else prev[i - 1]
            b = m if m <= cur[i - 1] else cur[i - 1]
            cur[i] = f32(local_cost(T, W, i, j, den, r) + b)
        prev, cur = cur, prev
    return prev[n_t - 1]


def to_probability(d, ref):
    with np.errstate(all="ignore"):
        return f32(f32(1.0) / f32(f32(1.0) + np.exp(f32(f32(d - ref) / ref))))


def main():
    lines = open(sys.argv[1]).read().split("\n")
    out = []
    k = 0
    while k < len(lines):
        head = lines[k].split()
        k += 1
        if not head:
            continue
        assert head[0] == "case"
        n_t, n_w, cols, r = (int(v) for v in head[1:5])
        ref = f32(float(head[5]))

        def rows(n):
            nonlocal k
            m = [np.array([f32(float(v)) for v in lines[k + q].split()], dtype=np.float32)
                 if cols else np.zeros(0, dtype=np.float32) for q in range(n)]
            k += n
            return m

        T = rows(n_t)
        W = rows(n_w)
        with np.errstate(all="ignore"):
            d = dtw_distance(T, W, r)
        out.append("%.9g %.9g" % (d, to_probability(d, ref)))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
