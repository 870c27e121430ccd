#!/usr/bin/env python3
"""Synthesises the start-up ring "kring.wav" (8 kHz mono u-law WAV) beside the phone program.

Usage: gen-startup-tone.py <output folder>   (the file goes into <output folder>/WAV/)
The u-law coder and the WAV layout are those of gen-ring-tones.py.
"""
import importlib.machinery
import os
import sys

tones = importlib.machinery.SourceFileLoader(
    "ring_tones", os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen-ring-tones.py")).load_module()


def main():
    folder = os.path.join(sys.argv[1], "WAV")
    os.makedirs(folder, exist_ok=True)
    # Two short rings of 440 + 480 Hz with a pause between them: 0.9 s in all.
    samples = tones.tone((440, 480), 300, 6000) + tones.silence(200) + tones.tone((440, 480), 400, 6000, 250)
    path = os.path.join(folder, "kring.wav")
    with open(path + ".tmp", "wb") as f:
        f.write(tones.wav_bytes(samples))
    os.replace(path + ".tmp", path)


if __name__ == "__main__":
    main()
