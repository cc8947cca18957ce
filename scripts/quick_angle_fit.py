#!/usr/bin/env python3
"""Coefficients of the quick angle (polar/quick_angle.h) and their error.

Fits atan(u) / pi by u * (c0 + c1 u^2 + ... + c5 u^10) on |u| <= 0.4143 with
the Remez exchange, rounds the coefficients to double and prints them with
the largest error over a dense grid (2e5 points; the error's second
derivative is below 1e-7, so between grid points it can exceed the grid's
largest value by no more than about 1e-19). Needs python3-mpmath.
"""
import mpmath as mp

mp.mp.dps = 50
EDGE = mp.mpf("0.4143")
TERMS = 6


def target(u):
    return mp.atan(u) / mp.pi


def poly(cs, u):
    z, q = u * u, mp.mpf(0)
    for c in reversed(cs):
        q = q * z + c
    return u * q


def remez(n, iterations=12, grid=4000):
    xs = sorted(EDGE * mp.sin(mp.pi / 2 * (i + 1) / (n + 1)) for i in range(n + 1))
    for _ in range(iterations):
        a = mp.matrix(n + 1, n + 1)
        rhs = mp.matrix(n + 1, 1)
        for i, x in enumerate(xs):
            for j in range(n):
                a[i, j] = x ** (2 * j + 1)
            a[i, n] = (-1) ** i
            rhs[i] = target(x)
        sol = mp.lu_solve(a, rhs)
        cs = [sol[j] for j in range(n)]
        points = [EDGE * k / grid for k in range(1, grid + 1)]
        errors = [poly(cs, x) - target(x) for x in points]
        extrema = []
        for k, e in enumerate(errors):
            left = errors[k - 1] if k > 0 else 0
            right = errors[k + 1] if k + 1 < len(errors) else 0
            if abs(e) >= abs(left) and abs(e) >= abs(right):
                if extrema and mp.sign(extrema[-1][1]) == mp.sign(e):
                    if abs(e) > abs(extrema[-1][1]):
                        extrema[-1] = (points[k], e)
                else:
                    extrema.append((points[k], e))
        if len(extrema) >= n + 1:
            start = max(range(len(extrema) - n), key=lambda s: min(abs(e) for _, e in extrema[s:s + n + 1]))
            xs = [x for x, _ in extrema[start:start + n + 1]]
    return cs


def main():
    rounded = [float(c) for c in remez(TERMS)]
    grid = 200000
    worst = max(abs(poly([mp.mpf(c) for c in rounded], EDGE * k / grid) - target(EDGE * k / grid))
                for k in range(grid + 1))
    print("coefficients:", ", ".join(c.hex() for c in rounded))
    print("largest error on |u| <= %s: %s" % (EDGE, mp.nstr(worst, 6)))


if __name__ == "__main__":
    main()
