#!/usr/bin/python3
"""Writes a road-like track for timing the polyline tool: tool_data.py POINTS [SEED]

One 'lat,lng' line per point with 5 decimals, on standard output: a walk
from a random start with steps of 3 m to 300 m, turning a little at each
step, the same for the same seed. `polyline encode` turns it into the one
line that `polyline decode` reads.
"""
import math
import random
import sys


def main():
    points = int(sys.argv[1])
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 1)
    lat = rng.uniform(-60.0, 60.0)
    lng = rng.uniform(-170.0, 170.0)
    heading = rng.uniform(0.0, 2.0 * math.pi)
    out = sys.stdout
    lines = []
    for _ in range(points):
        heading += rng.gauss(0.0, 0.3)
        step = rng.uniform(3.0, 300.0) / 111_000.0  # degrees of latitude
        lat += step * math.cos(heading)
        lng += step * math.sin(heading) / max(math.cos(math.radians(lat)), 0.1)
        if not -89.0 < lat < 89.0:
            heading = math.pi - heading
            lat = max(-89.0, min(89.0, lat))
        lng = (lng + 180.0) % 360.0 - 180.0
        lines.append(f"{lat:.5f},{lng:.5f}\n")
        if len(lines) == 65536:
            out.write("".join(lines))
            lines.clear()
    out.write("".join(lines))


if __name__ == "__main__":
    main()
