#!/usr/bin/env python3
"""Writes the accuracy set: Standard MIDI Files with a known tempo and key, one per track,
and manifest.tsv (file, style, bpm, key, swing, intro). Python 3 standard library only.

usage: gen_midi.py OUTDIR [SEED]
"""
import os
import random
import struct
import sys

PPQ = 480
NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]
MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
# Progressions as scale degrees (0-based); each chord lasts one bar.
PROG_MAJOR = [[0, 4, 5, 3], [0, 5, 3, 4], [0, 3, 4, 3], [5, 3, 0, 4]]
PROG_MINOR = [[0, 5, 2, 6], [0, 3, 4, 0], [0, 6, 5, 6], [0, 3, 6, 2]]

# GM drum notes on channel 10
KICK, SNARE, CLAP, HAT, OPEN_HAT, RIDE, SHAKER = 36, 38, 39, 42, 46, 51, 70

# style: (count, tempo range, pad/bass/lead programs)
STYLES = [
    ("house", 16, (118, 135), (89, 38, 81)),
    ("dnb", 10, (165, 178), (90, 39, 80)),
    ("hiphop", 12, (80, 100), (4, 33, 11)),
    ("downtempo", 10, (60, 90), (88, 32, 73)),
    ("pop", 12, (95, 130), (0, 34, 80)),
]


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


class Song:
    def __init__(self):
        self.events = []  # (tick, order, bytes)

    def note(self, ch, pitch, start, length, vel):
        start = max(0, int(round(start)))
        end = max(start + 1, int(round(start + length)))
        self.events.append((start, 1, bytes([0x90 | ch, pitch, vel])))
        self.events.append((end, 0, bytes([0x80 | ch, pitch, 0])))

    def program(self, ch, prog):
        self.events.append((0, -1, bytes([0xC0 | ch, prog])))

    def smf(self, bpm):
        tempo = int(round(60_000_000 / bpm))
        track = b"\x00\xff\x51\x03" + tempo.to_bytes(3, "big")
        track += b"\x00\xff\x58\x04\x04\x02\x18\x08"
        last = 0
        for tick, _, data in sorted(self.events, key=lambda e: (e[0], e[1])):
            track += vlq(tick - last) + data
            last = tick
        track += b"\x00\xff\x2f\x00"
        return b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) + b"MTrk" + struct.pack(">I", len(track)) + track


def drums(song, style, bar0, bars, swing, rng):
    beat = PPQ

    def sw(pos):  # an off-beat eighth pushed towards the triplet when swung
        frac = pos % beat
        return pos - frac + (frac * 4 / 3 if swing and frac == beat // 2 else frac)

    def hit(note, pos, vel):
        song.note(9, note, sw(pos) + rng.uniform(-4, 4), beat // 4, max(1, min(127, vel + rng.randint(-8, 8))))

    for b in range(bar0, bar0 + bars):
        t = b * 4 * beat
        if style == "house":
            for k in range(4):
                hit(KICK, t + k * beat, 118)
                hit(OPEN_HAT if k % 2 else HAT, t + k * beat + beat // 2, 80)
            hit(CLAP, t + beat, 100)
            hit(CLAP, t + 3 * beat, 100)
            for k in range(16):
                if k % 2:
                    hit(SHAKER, t + k * beat // 4, 45)
        elif style == "dnb":
            hit(KICK, t, 120)
            hit(KICK, t + 2 * beat + beat // 2, 110)
            hit(SNARE, t + beat, 118)
            hit(SNARE, t + 3 * beat, 118)
            for k in range(8):
                hit(HAT, t + k * beat // 2, 70 if k % 2 else 85)
        elif style == "hiphop":
            hit(KICK, t, 120)
            hit(KICK, t + beat + beat // 2, 100)
            hit(KICK, t + 2 * beat + beat // 2, 105)
            hit(SNARE, t + beat, 118)
            hit(SNARE, t + 3 * beat, 118)
            for k in range(8):
                hit(HAT, t + k * beat // 2, 75 if k % 2 else 90)
        elif style == "downtempo":
            hit(KICK, t, 110)
            hit(KICK, t + 2 * beat + beat // 2, 90)
            hit(SNARE, t + beat, 95)
            hit(SNARE, t + 3 * beat, 95)
            for k in range(8):
                hit(RIDE if k % 2 == 0 else SHAKER, t + k * beat // 2, 60)
        else:  # pop
            hit(KICK, t, 118)
            hit(KICK, t + 2 * beat, 112)
            if b % 2:
                hit(KICK, t + 2 * beat + beat // 2, 95)
            hit(SNARE, t + beat, 120)
            hit(SNARE, t + 3 * beat, 120)
            for k in range(8):
                hit(HAT, t + k * beat // 2, 70 if k % 2 else 88)


def make_track(style, programs, bpm, tonic, minor, swing, intro, rng):
    song = Song()
    pad, bass, lead = programs
    song.program(0, pad)
    song.program(1, bass)
    song.program(2, lead)
    scale = MINOR if minor else MAJOR
    prog = rng.choice(PROG_MINOR if minor else PROG_MAJOR)
    seconds = rng.uniform(38, 50)
    beat = PPQ
    bar_ticks = 4 * beat

    def chord(degree):  # triad (plus seventh now and then) as pitch classes above the tonic
        notes = [scale[(degree + i) % 7] + 12 * ((degree + i) // 7) for i in (0, 2, 4)]
        return notes

    start = 0
    if intro:
        # tempo-free intro: pad chords of irregular length, no drums, no pulse
        t, until = 0.0, rng.uniform(6, 9) * bpm / 60 * beat
        i = 0
        while t < until:
            length = rng.uniform(1.3, 3.1) * beat * bpm / 90
            for n in chord(prog[i % len(prog)]):
                song.note(0, 48 + tonic + n, t, length * 1.1, 70)
            t += length
            i += 1
        start = int((t // bar_ticks + 1) * bar_ticks)
    bars = max(8, int(round((seconds - start / beat * 60 / bpm) * bpm / 240)))
    bar0 = start // bar_ticks
    drums(song, style, bar0, bars, swing, rng)

    base = 48 + tonic if tonic < 6 else 36 + tonic  # pad around C3..B3
    for b in range(bars):
        t0 = (bar0 + b) * bar_ticks
        degree = prog[b % len(prog)]
        ch = chord(degree)
        for n in ch:
            song.note(0, base + n, t0, bar_ticks - 20, 62)
        # bass: the root, octave and fifth in a style's rhythm
        root = 36 + (tonic + scale[degree % 7]) % 12
        pattern = {"house": [(0.5, 0.4), (1.5, 0.4), (2.5, 0.4), (3.5, 0.4)],
                   "dnb": [(0, 1.2), (2.5, 1.0)],
                   "hiphop": [(0, 0.9), (1.5, 0.4), (2.5, 1.0)],
                   "downtempo": [(0, 1.8), (2.5, 1.2)],
                   "pop": [(0, 0.9), (1, 0.9), (2, 0.9), (3, 0.9)]}[style]
        for pos, length in pattern:
            if swing and (pos * 2) % 2 == 1:
                pos += 1 / 6
            song.note(1, root, t0 + pos * beat, length * beat, 100)
        # melody: mostly chord tones on the beats, scale steps between, now and then a rest
        pos = 0.0
        while pos < 4:
            length = rng.choice([0.5, 0.5, 1.0, 1.0, 1.5]) if style != "dnb" else rng.choice([0.5, 1.0, 1.0, 2.0])
            if rng.random() < 0.8:
                if pos == int(pos):
                    pc = rng.choice(ch)
                else:
                    pc = rng.choice(scale) + rng.choice([0, 12]) * (rng.random() < 0.2)
                onset = pos + (1 / 6 if swing and pos % 1 == 0.5 else 0)
                song.note(2, 72 + tonic % 12 - (12 if tonic >= 7 else 0) + pc, t0 + onset * beat,
                          length * beat * 0.9, rng.randint(80, 100))
            pos += length
    return song


def main():
    out = sys.argv[1]
    rng = random.Random(int(sys.argv[2]) if len(sys.argv) > 2 else 25)
    os.makedirs(out, exist_ok=True)
    keys = [(t, m) for m in (False, True) for t in range(12)]
    rng.shuffle(keys)
    rows = []
    n = 0
    for style, count, (lo, hi), programs in STYLES:
        for i in range(count):
            bpm = round(rng.uniform(lo, hi), 1) if i % 3 == 2 else rng.randint(lo, hi)
            tonic, minor = keys[n % 24]
            swing = style in ("hiphop", "downtempo", "pop") and i % 3 == 1
            intro = i % 4 == 3
            song = make_track(style, programs, bpm, tonic, minor, swing, intro, rng)
            name = f"{n + 1:02d}_{style}.mid"
            with open(os.path.join(out, name), "wb") as f:
                f.write(song.smf(bpm))
            rows.append((name, style, bpm, NAMES[tonic] + ("m" if minor else ""), int(swing), int(intro)))
            n += 1
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("file\tstyle\tbpm\tkey\tswing\tintro\n")
        for r in rows:
            f.write("\t".join(str(x) for x in r) + "\n")


if __name__ == "__main__":
    main()
