#!/usr/bin/env python3
"""Composes the sample card tunes shipped in Music/, note by note, as Standard MIDI Files.

Run it from anywhere: it writes the .mid files beside itself. Only the standard library is used.
Each tune is format 1: a tempo track, then one track per instrument.
"""
import os
import struct

PPQ = 480
HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "Music")

NOTE = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}


def pitch(name):
    """'C4' is middle C (60); '#' and 'b' follow the letter: 'F#4', 'Bb3'."""
    step = NOTE[name[0]]
    rest = name[1:]
    if rest[0] == '#':
        step, rest = step + 1, rest[1:]
    elif rest[0] == 'b':
        step, rest = step - 1, rest[1:]
    return 12 * (int(rest) + 1) + step


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


class Track:
    def __init__(self, name):
        self.events = []  # (tick, order, bytes)
        self.meta(0, 0x03, name.encode())

    def add(self, tick, data, order=1):
        self.events.append((tick, order, bytes(data)))

    def meta(self, tick, kind, data):
        self.add(tick, [0xFF, kind] + list(vlq(len(data))) + list(data), order=0)

    def tempo(self, tick, bpm):
        us = round(60_000_000 / bpm)
        self.meta(tick, 0x51, us.to_bytes(3, 'big'))

    def program(self, tick, ch, prog):
        self.add(tick, [0xC0 | ch, prog], order=0)

    def control(self, tick, ch, cc, value):
        self.add(tick, [0xB0 | ch, cc, value], order=0)

    def note(self, tick, length, ch, key, vel):
        self.add(tick, [0x90 | ch, key, vel], order=2)
        self.add(tick + length, [0x80 | ch, key, 0], order=1)  # offs before ons at one tick

    def chunk(self):
        body = b''
        now = 0
        events = sorted(self.events, key=lambda e: (e[0], e[1]))
        for tick, _, data in events:
            body += vlq(tick - now) + data
            now = tick
        body += vlq(0) + b'\xff\x2f\x00'
        return b'MTrk' + struct.pack('>I', len(body)) + body


def write(name, tracks):
    data = b'MThd' + struct.pack('>IHHH', 6, 1, len(tracks), PPQ)
    for t in tracks:
        data += t.chunk()
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(data)


def melody(track, ch, start, text, vel=96, legato=0.92):
    """Plays 'E5:1 D5:.5 r:.5 ...' (duration in beats; r is a rest); returns the end tick."""
    tick = start
    for item in text.split():
        name, beats = item.split(':')
        length = round(float(beats) * PPQ)
        if name != 'r':
            for key in name.split('+'):
                track.note(tick, int(length * legato), ch, pitch(key), vel)
        tick += length
    return tick


def chords(track, ch, start, names, beats_each, vel=62, pattern='block', beats_per_bar=4):
    """Accompaniment: one chord per bar, held ('block') or broken into eighths ('arp')."""
    tick = start
    for name in names:
        keys = [pitch(k) for k in name.split('+')]
        bar = round(beats_each * PPQ)
        if pattern == 'block':
            for k in keys:
                track.note(tick, int(bar * 0.96), ch, k, vel)
        elif pattern == 'arp':
            step = PPQ // 2
            order = keys + keys[1:-1][::-1]
            for i in range(bar // step):
                track.note(tick + i * step, step * 2, ch, order[i % len(order)], vel)
        elif pattern == 'waltz':
            beat = PPQ
            track.note(tick, beat, ch, keys[0], vel + 6)
            for b in range(1, beats_per_bar):
                for k in keys[1:]:
                    track.note(tick + b * beat, int(beat * 0.8), ch, k, vel - 6)
        tick += bar
    return tick


def morning_greeting():
    """A gentle tune in C major: piano melody over string chords, 96 beats a minute."""
    tempo = Track('Morning Greeting')
    tempo.tempo(0, 96)
    tempo.meta(0, 0x58, bytes([4, 2, 24, 8]))
    piano, strings, bass = Track('Piano'), Track('Strings'), Track('Bass')
    piano.program(0, 0, 0)
    strings.program(0, 1, 48)
    strings.control(0, 1, 7, 80)
    bass.program(0, 2, 32)
    tune = ('E5:1 G5:1 A5:1 G5:1  E5:1.5 D5:.5 C5:2  D5:1 E5:1 F5:1 A5:1  G5:3 r:1 '
            'E5:1 G5:1 C6:1.5 B5:.5  A5:1 G5:1 E5:2  F5:1 E5:1 D5:1 B4:1  C5:3 r:1 ')
    progression = ['C4+E4+G4', 'A3+C4+E4', 'F3+A3+C4', 'G3+B3+D4',
                   'C4+E4+G4', 'F3+A3+C4', 'D4+F4+A4', 'G3+B3+D4']
    roots = ['C3', 'A2', 'F2', 'G2', 'C3', 'F2', 'D3', 'G2']
    bar = 4 * PPQ
    t = 0
    for rep in range(2):
        end = melody(piano, 0, t, tune, vel=92 + 6 * rep)
        chords(strings, 1, t, progression, 4, vel=54 + 6 * rep)
        for i, r in enumerate(roots):
            for beat in (0, 2):
                bass.note(t + i * bar + beat * PPQ, PPQ * 2 - 40, 2, pitch(r), 80)
        t = end
    # A last bar: the home chord rings out.
    piano.note(t, bar, 0, pitch('C5'), 88)
    piano.note(t, bar, 0, pitch('E5'), 80)
    chords(strings, 1, t, ['C4+E4+G4+C5'], 4, vel=60)
    bass.note(t, bar, 2, pitch('C2'), 84)
    write('Morning Greeting.mid', [tempo, piano, strings, bass])


def friendship_waltz():
    """A waltz in G major for flute and harp that speeds up in its middle and slows at its end."""
    tempo = Track('Friendship Waltz')
    tempo.meta(0, 0x58, bytes([3, 2, 24, 8]))
    flute, harp = Track('Flute'), Track('Harp')
    flute.program(0, 0, 73)
    harp.program(0, 1, 46)
    bar = 3 * PPQ
    part_a = ('D5:1 G5:1 B5:1  A5:2 G5:1  F#5:1 E5:1 D5:1  E5:3 '
              'C5:1 E5:1 A5:1  G5:2 F#5:1  E5:1 F#5:1 A5:1  G5:3 ')
    part_b = ('B5:1 A5:1 G5:1  E5:2 C5:1  D5:1 E5:1 F#5:1  G5:2 D5:1 '
              'E5:1 F#5:1 G5:1  A5:1 B5:1 C6:1  B5:1 A5:1 F#5:1  G5:3 ')
    chords_a = ['G2+B3+D4', 'D3+F#3+C4', 'G2+B3+D4', 'C3+E4+G4', 'A2+C4+E4', 'D3+F#3+A3', 'D3+F#3+C4', 'G2+B3+D4']
    chords_b = ['E3+G3+B3', 'C3+E3+G3', 'D3+F#3+A3', 'G2+B3+D4', 'C3+E3+G3', 'A2+C4+E4', 'D3+F#3+C4', 'G2+B3+D4']
    t = 0
    tempo.tempo(t, 108)
    t = melody(flute, 0, t, part_a, vel=90)
    chords(harp, 1, 0, chords_a, 3, vel=70, pattern='waltz', beats_per_bar=3)
    tempo.tempo(t, 132)  # the middle section dances faster
    start_b = t
    t = melody(flute, 0, t, part_b, vel=96)
    chords(harp, 1, start_b, chords_b, 3, vel=74, pattern='waltz', beats_per_bar=3)
    tempo.tempo(t, 108)
    start_a = t
    t = melody(flute, 0, t, part_a, vel=88)
    chords(harp, 1, start_a, chords_a, 3, vel=68, pattern='waltz', beats_per_bar=3)
    # Slowing down over the last two bars, then the final chord.
    for i, bpm in enumerate((100, 92, 84, 76, 68, 60)):
        tempo.tempo(t - 2 * bar + i * PPQ, bpm)
    flute.note(t, bar * 2, 0, pitch('G5'), 84)
    for k in ('G2', 'D3', 'B3', 'G4'):
        harp.note(t, bar * 2, 1, pitch(k), 72)
    write('Friendship Waltz.mid', [tempo, flute, harp])


def little_celebration():
    """A bright tune in F major: marimba over a bass line and a light drum kit, 126 beats a minute."""
    tempo = Track('Little Celebration')
    tempo.tempo(0, 126)
    marimba, bass, drums, pad = Track('Marimba'), Track('Bass'), Track('Drums'), Track('Pad')
    marimba.program(0, 0, 12)
    bass.program(0, 1, 33)
    pad.program(0, 2, 89)
    pad.control(0, 2, 7, 70)
    bar = 4 * PPQ
    riff = ('F5:.5 A5:.5 C6:.5 A5:.5 Bb5:1 G5:1  A5:.5 F5:.5 G5:.5 E5:.5 F5:2 '
            'D5:.5 F5:.5 A5:.5 F5:.5 G5:1 Bb5:1  A5:.5 G5:.5 F5:.5 E5:.5 F5:2 ')
    answer = ('C6:.5 A5:.5 F5:.5 A5:.5 G5:1 Bb5:1  A5:1 C6:1 F5:2 '
              'Bb5:.5 A5:.5 G5:.5 F5:.5 E5:1 G5:1  F5:3 r:1 ')
    progression = ['F3+A3+C4', 'Bb2+D3+F3', 'F3+A3+C4', 'C3+E3+G3']
    bass_roots = ['F2', 'Bb1', 'F2', 'C2']
    t = 0
    for rep in range(4):
        middle = melody(marimba, 0, t, riff, vel=88 + 4 * (rep % 2), legato=0.7)
        melody(marimba, 0, middle, answer, vel=90, legato=0.7)
        for half in range(2):
            chords(pad, 2, t + half * 4 * bar, progression, 4, vel=48)
            for i, r in enumerate(bass_roots):
                base = t + half * 4 * bar + i * bar
                for beat, off in ((0, 0), (1.5, 12), (2, 0), (3, 7)):
                    bass.note(base + int(beat * PPQ), PPQ // 2, 1, pitch(r) + off, 86)
        for b in range(8):
            base = t + b * bar
            for beat in range(4):
                drums.note(base + beat * PPQ, 60, 9, 36 if beat % 2 == 0 else 38, 80 if beat % 2 == 0 else 64)
                drums.note(base + beat * PPQ, 60, 9, 42, 50)
                drums.note(base + beat * PPQ + PPQ // 2, 60, 9, 42, 40)
        t += 8 * bar
    marimba.note(t, bar, 0, pitch('F5'), 96)
    marimba.note(t, bar, 0, pitch('C5'), 80)
    bass.note(t, bar, 1, pitch('F1'), 90)
    drums.note(t, 200, 9, 49, 90)  # crash
    pad.note(t, bar, 2, pitch('F3'), 50)
    pad.note(t, bar, 2, pitch('A3'), 50)
    write('Little Celebration.mid', [tempo, marimba, bass, drums, pad])


if __name__ == '__main__':
    morning_greeting()
    friendship_waltz()
    little_celebration()
