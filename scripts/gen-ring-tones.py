#!/usr/bin/env python3
"""Synthesises the phone's ring, second-call, click and beep sounds as 8 kHz mono u-law WAV files.

Usage: gen-ring-tones.py <output folder>   (the files go into <output folder>/WAV/)
Every sound is computed here from the tone definitions below; nothing is downloaded.
"""
import math
import os
import struct
import sys

RATE = 8000


def ulaw(sample):
    """G.711 u-law code of a 16-bit sample (bias 132, magnitude clipped, code inverted)."""
    sample = int(max(-32768, min(32767, sample)))
    mask = 0xFF
    if sample < 0:
        sample = -sample
        mask = 0x7F
    sample = min(sample + 0x84, 32767)
    seg = min((sample >> 8).bit_length(), 7)
    return ((seg << 4) | ((sample >> (seg + 3)) & 0x0F)) ^ mask


def tone(freqs, ms, amplitude, decay=0.0):
    """Sum of sines of equal amplitude, optionally decaying exponentially (time constant in ms)."""
    out = []
    for i in range(ms * RATE // 1000):
        t = i / RATE
        env = math.exp(-t * 1000.0 / decay) if decay else 1.0
        out.append(env * sum(amplitude * math.sin(2 * math.pi * f * t) for f in freqs))
    return out


def silence(ms):
    return [0.0] * (ms * RATE // 1000)


def bell(ms):
    """A struck bell: inharmonic partials, re-struck every 50 ms (20 strikes a second)."""
    out = []
    partials = ((1020, 4000), (1530, 2200), (2340, 1200), (3060, 600))
    for i in range(ms * RATE // 1000):
        t = (i % (RATE // 20)) / RATE
        out.append(sum(a * math.exp(-t * 40) * math.sin(2 * math.pi * f * t) for f, a in partials))
    return out


SOUNDS = {
    "US_digital_ring_no_silence.wav": lambda: tone((440, 480), 2000, 5000),
    "UK_digital_ring_no_silence.wav": lambda: tone((400, 450), 400, 5000) + silence(200) + tone((400, 450), 400, 5000),
    "US_bell_ring.wav": lambda: bell(2000),
    "UK_bell_ring.wav": lambda: bell(400) + silence(200) + bell(400) + silence(2000),
    "bleep.wav": lambda: tone((1000,), 200, 8000),
    "short_beep.wav": lambda: tone((1000,), 60, 8000),
    "chime1.wav": lambda: tone((880,), 300, 9000, 150) + tone((660,), 500, 9000, 200),
    "chime2.wav": lambda: tone((660,), 240, 9000, 120) + tone((880,), 240, 9000, 120) + tone((1100,), 320, 9000, 160),
    "click.wav": lambda: tone((2000,), 5, 12000, 1.5) + silence(15),
}


def wav_bytes(samples):
    data = bytes(ulaw(s) for s in samples)
    fmt = struct.pack("<4sIHHIIHHH", b"fmt ", 18, 7, 1, RATE, RATE, 1, 8, 0)
    return struct.pack("<4sI4s", b"RIFF", len(data) + 38, b"WAVE") + fmt + struct.pack("<4sI", b"data", len(data)) + data


def main():
    folder = os.path.join(sys.argv[1], "WAV")
    os.makedirs(folder, exist_ok=True)
    for name, make in SOUNDS.items():
        path = os.path.join(folder, name)
        with open(path + ".tmp", "wb") as f:
            f.write(wav_bytes(make()))
        os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
