#!/usr/bin/env python3
"""Rows per frame and tracks that share an animal, from a result set's tracks.csv and a generated
scene's truth.csv (tracks.csv counts frames from 1, truth.csv from 0).

  python3 scripts/shared-animals.py TRUTH.csv TRACKS.csv GATE_PX

Each found row of a frame goes to its nearest visible animal within GATE_PX. Prints the rows
written per frame over the animals in it, the frames where two rows went to one animal, and the
pairs of tracks that shared an animal for more than 5 frames running, with the longest run.
"""
import csv
import math
import sys
from collections import defaultdict


def truth_by_frame(path):
    frames = defaultdict(list)
    for r in csv.DictReader(open(path)):
        if r.get("visible", "1") == "1":
            frames[int(r["frame"])].append((int(r["ant"]), float(r["x"]), float(r["y"])))
    return frames


def found_rows_by_frame(path):
    frames = defaultdict(list)
    for r in csv.DictReader(open(path)):
        if r.get("found", "1") == "1":
            frames[int(r["frame"]) - 1].append((r["id"], float(r["x"]), float(r["y"])))
    return frames


def main(truth_path, tracks_path, gate):
    truth = truth_by_frame(truth_path)
    rows = found_rows_by_frame(tracks_path)
    if not rows:
        sys.exit("no found rows in " + tracks_path)
    frames = [f for f in sorted(truth) if 1 <= f <= max(rows)]
    written = sum(len(rows[f]) for f in frames)
    animals = sum(len(truth[f]) for f in frames)
    shared_frames = 0
    run, longest, before = defaultdict(int), defaultdict(int), set()
    for f in frames:
        on = defaultdict(list)
        for track, x, y in rows[f]:
            nearest = min(truth[f], key=lambda a: (a[1] - x) ** 2 + (a[2] - y) ** 2, default=None)
            if nearest and math.hypot(nearest[1] - x, nearest[2] - y) <= gate:
                on[nearest[0]].append(track)
        pairs = set()
        for animal, tracks in on.items():
            tracks.sort()
            pairs.update((animal, a, b) for i, a in enumerate(tracks) for b in tracks[i + 1:])
        shared_frames += any(len(t) > 1 for t in on.values())
        for pair in pairs:
            run[pair] = run[pair] + 1 if pair in before else 1
            longest[pair] = max(longest[pair], run[pair])
        before = pairs
    over5 = sum(1 for n in longest.values() if n > 5)
    print(f"rows per frame / animals {written / animals:.4f}, frames with a shared animal "
          f"{shared_frames} of {len(frames)}, pairs sharing an animal > 5 frames {over5} "
          f"(longest {max(longest.values(), default=0)})")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], float(sys.argv[3]))
