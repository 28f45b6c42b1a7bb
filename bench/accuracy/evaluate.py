#!/usr/bin/env python3
"""Runs the tempo and key analysers over the rendered set and prints the accuracy table.

usage: evaluate.py CLI WORKDIR
WORKDIR holds manifest.tsv and one WAV per track (same name, .wav). Each analyser runs once
per file, one process at a time, so the time per track compares like with like.
"""
import os
import re
import shutil
import subprocess
import sys
import time

NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
RANGES = ["60-120", "70-140", "78-156", "88-175", "98-195"]
STYLE_ORDER = ["house", "dnb", "hiphop", "downtempo", "pop"]


def parse_key(text):
    text = text.strip()
    minor = text.endswith("m")
    name = text[:-1] if minor else text
    return (NAMES.index(name), minor) if name in NAMES else None


def key_class(est, truth):
    e, t = parse_key(est or ""), parse_key(truth)
    if e is None:
        return "none"
    if e == t:
        return "exact"
    (ep, em), (tp, tm) = e, t
    if em == tm and (ep - tp) % 12 in (5, 7):
        return "related"  # a fifth up or down
    if not tm and em and ep == (tp + 9) % 12:
        return "related"  # relative minor
    if tm and not em and ep == (tp + 3) % 12:
        return "related"  # relative major
    return "wrong"


def within(est, truth, factor=1.0):
    return est is not None and abs(est - truth * factor) <= 0.01 * truth * factor


def run_sorvane(cli, wav, rng):
    args = [cli, "detect"] + (["--bpm-range", rng] if rng else []) + [wav]
    out = subprocess.run(args, capture_output=True, text=True).stdout
    fields = out.rstrip("\n").split("\t")
    bpm = float(fields[1]) if len(fields) > 1 and fields[1] else None
    return bpm, fields[2] if len(fields) > 2 else ""


def run_aubio(wav):
    out = subprocess.run(["aubio", "tempo", "-i", wav], capture_output=True, text=True).stdout
    found = re.findall(r"([0-9.]+) bpm", out)
    return (float(found[-1]) if found else None), ""


def run_bpm_tools(wav):
    dec = subprocess.Popen(["ffmpeg", "-v", "error", "-i", wav, "-f", "f32le", "-ac", "1", "-ar", "44100", "-"],
                           stdout=subprocess.PIPE)
    out = subprocess.run(["bpm"], stdin=dec.stdout, capture_output=True, text=True).stdout
    dec.wait()
    try:
        return float(out.strip()), ""
    except ValueError:
        return None, ""


def main():
    cli, work = sys.argv[1], sys.argv[2]
    with open(os.path.join(work, "manifest.tsv")) as f:
        header = f.readline().rstrip("\n").split("\t")
        tracks = [dict(zip(header, line.rstrip("\n").split("\t"))) for line in f if line.strip()]

    methods = [("sorvane, range off", lambda w: run_sorvane(cli, w, None), True)]
    methods += [(f"sorvane, range {r}", (lambda r: lambda w: run_sorvane(cli, w, r))(r), False) for r in RANGES]
    if shutil.which("aubio"):
        methods.append(("aubio tempo", run_aubio, False))
    if shutil.which("bpm"):
        methods.append(("bpm-tools bpm", run_bpm_tools, False))

    results = {}  # method -> list of (track, bpm, key, seconds)
    for name, fn, _ in methods:
        rows = []
        for t in tracks:
            wav = os.path.join(work, t["file"][:-4] + ".wav")
            start = time.perf_counter()
            bpm, key = fn(wav)
            rows.append((t, bpm, key, time.perf_counter() - start))
        results[name] = rows
        print(f"  {name}: done", file=sys.stderr)

    def pct(k, n):
        return f"{100.0 * k / n:5.1f}" if n else "    -"

    print("Tempo: exact = within 1 % of the true tempo; octave = exact, or within 1 % after doubling or "
          "halving; half/double = at half or double the true tempo (within 1 %).")
    print("Key: exact = same key; near = a fifth away or the relative key. Time: wall clock per track, "
          "one file per process.\n")
    print("| analyser | style | n | tempo exact % | tempo octave % | half % | double % | key exact % | "
          "key near % | ms/track |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for name, _, with_key in methods:
        rows = results[name]
        for style in STYLE_ORDER + ["all"]:
            sel = [r for r in rows if style == "all" or r[0]["style"] == style]
            n = len(sel)
            exact = sum(within(b, float(t["bpm"])) for t, b, _, _ in sel)
            half = sum(within(b, float(t["bpm"]), 0.5) for t, b, _, _ in sel)
            double = sum(within(b, float(t["bpm"]), 2.0) for t, b, _, _ in sel)
            keys = [key_class(k, t["key"]) for t, _, k, _ in sel]
            kx = pct(keys.count("exact"), n) if with_key else "    -"
            kn = pct(keys.count("related"), n) if with_key else "    -"
            ms = 1000.0 * sum(r[3] for r in sel) / n if n else 0.0
            print(f"| {name} | {style} | {n} | {pct(exact, n)} | {pct(exact + half + double, n)} | "
                  f"{pct(half, n)} | {pct(double, n)} | {kx} | {kn} | {ms:7.0f} |")

    # the set itself, for anyone who wants to look at single tracks
    with open(os.path.join(work, "results.tsv"), "w") as f:
        f.write("file\tstyle\ttrue_bpm\ttrue_key\tswing\tintro\t" +
                "\t".join(name for name, _, _ in methods) + "\tsorvane_key\n")
        for i, t in enumerate(tracks):
            cells = [t["file"], t["style"], t["bpm"], t["key"], t["swing"], t["intro"]]
            cells += ["" if results[name][i][1] is None else f"{results[name][i][1]:g}" for name, _, _ in methods]
            cells.append(results[methods[0][0]][i][2])
            f.write("\t".join(cells) + "\n")


if __name__ == "__main__":
    main()
