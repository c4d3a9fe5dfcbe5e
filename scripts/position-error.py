#!/usr/bin/env python3
"""How far the written positions lie from the true ones, in body lengths (of the longest kind, the
scene's --length in its command.txt).

  python3 scripts/position-error.py SCENE_DIR TRACKS.csv
      one run: matches, mean error in pixels, median and 90th percentile in body lengths
  python3 scripts/position-error.py --battery WORK_DIR TABLE.md NAME
      a battery run with --keys NAME=...: per class, MOTA (median / 10th percentile) and the
      position error over every match of the class's scenes (median, 90th percentile), of the
      battery's own column and of NAME, and on how many scenes NAME's median error is lower /
      higher

Each frame's found rows (tracks.csv counts frames from 1, truth.csv from 0) are paired with the
visible animals greedily, nearest first, within one body length.
"""
import csv, math, re, sys


def body_length(scene):
    try:
        m = re.search(r"--length (\d+)", open(scene + "/command.txt").read())
    except OSError:
        m = None
    return float(m.group(1)) if m else 30.0


def rows_by_frame(path, keep, shift=0):
    out = {}
    for r in csv.DictReader(open(path)):
        if keep(r):
            out.setdefault(int(r["frame"]) + shift, []).append((float(r["x"]), float(r["y"])))
    return out


def errors(scene, tracks):
    """Distances of the matches in body lengths, and the body length."""
    length = body_length(scene)
    truth = rows_by_frame(scene + "/truth.csv", lambda r: r["visible"] == "1")
    found = rows_by_frame(tracks, lambda r: r.get("found", "1") == "1", -1)
    distances = []
    for f in range(1, max(truth)):
        pairs = sorted((math.hypot(a[0] - b[0], a[1] - b[1]), i, j)
                       for i, a in enumerate(truth.get(f, []))
                       for j, b in enumerate(found.get(f, [])))
        used_truth, used_track = set(), set()
        for d, i, j in pairs:
            if d > length or i in used_truth or j in used_track:
                continue
            used_truth.add(i), used_track.add(j)
            distances.append(d / length)
    return distances, length


def percentile(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    k = (len(v) - 1) * p
    lo = int(k)
    hi = min(lo + 1, len(v) - 1)
    return v[lo] + (v[hi] - v[lo]) * (k - lo)


def one_run(scene, tracks):
    d, length = errors(scene, tracks)
    mean_px = sum(d) / max(1, len(d)) * length
    print(f"{scene}: {len(d)} matches, mean {mean_px:.2f} px, median {percentile(d, .5):.3f}, "
          f"90th percentile {percentile(d, .9):.3f} body lengths of {length:.0f} px")


def battery(work, table, name):
    scenes = []
    for line in open(table):
        if not line.startswith("| scene"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        try:
            mota_own, mota_keyed = float(cells[3]), float(cells[7])
        except ValueError:
            continue  # a failed run
        scene = f"{work}/{cells[0]}"
        own, _ = errors(scene, f"{work}/results/{cells[0]}-vantrel/tracks.csv")
        keyed, _ = errors(scene, f"{work}/results/{cells[0]}-{name}/tracks.csv")
        scenes.append(([c.strip() for c in cells[1].split(",")], mota_own, mota_keyed, own, keyed))
    classes = ["all"] + sorted({c for s in scenes for c in s[0]})
    print(f"| class (scenes) | MOTA | MOTA {name} | error median | {name} | error 90th percentile "
          f"| {name} | scenes {name} lower / higher |")
    print("|---|---|---|---|---|---|---|---|")
    for c in classes:
        chosen = [s for s in scenes if c == "all" or c in s[0]]
        own = [e for s in chosen for e in s[3]]
        keyed = [e for s in chosen for e in s[4]]
        lower = sum(percentile(s[4], .5) < percentile(s[3], .5) for s in chosen)
        higher = sum(percentile(s[4], .5) > percentile(s[3], .5) for s in chosen)
        motas = lambda k: f"{percentile([s[k] for s in chosen], .5):.3f} / " \
                          f"{percentile([s[k] for s in chosen], .1):.3f}"
        print(f"| {c} ({len(chosen)}) | {motas(1)} | {motas(2)} | {percentile(own, .5):.3f} | "
              f"{percentile(keyed, .5):.3f} | {percentile(own, .9):.3f} | "
              f"{percentile(keyed, .9):.3f} | {lower} / {higher} |")


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--battery":
        battery(*sys.argv[2:])
    elif len(sys.argv) == 3:
        one_run(*sys.argv[1:])
    else:
        sys.exit(__doc__)
