"""Road-like tracks for the tests and the Python benchmark (bench/)."""

import math


def road_track(rng, n, lat=52.52, lng=13.40):
    """n points from (lat, lng): steps of 3 m to 300 m (log-uniform) along a
    slowly turning heading, so that most offsets take one or two characters."""
    points, heading = [], 0.0
    for _ in range(n):
        points.append((lat, lng))
        heading += rng.uniform(-0.3, 0.3)
        step = math.exp(rng.uniform(math.log(3.0), math.log(300.0))) / 111320.0
        lat = max(-89.0, min(89.0, lat + step * math.cos(heading)))
        lng += step * math.sin(heading) / math.cos(math.radians(lat))
        lng = (lng + 180.0) % 360.0 - 180.0
    return points
