#!/usr/bin/env python3
"""Web cards in a real browser: Debian's Chromium, headless, every host name resolving to nothing
and the card's own policy refusing every fetch. The cards come from web_card_fixtures (4000 x 3000
pictures, a 90-second tune, a 30-second voice greeting, greetings with the contact's name put in).

Exit status 77 (skipped) when no Chromium is installed, unless CI is set: CI installs it.
Screenshots of the desktop and phone sizes, before and after the click, stay in WORK/shots.
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

SKIPPED = 77
DESKTOP = (1280, 800)
PHONE = (390, 844)

# Set up once by main(): the browser, the cards and where screenshots go.
browser = None
manifest = None
shots = None


def read_png(data):
    """RGB rows of an 8-bit, non-interlaced PNG (what Chromium writes)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 0xFF
            elif f == 2:
                line[i] = (line[i] + b) & 0xFF
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        prev = line
        rows.append(bytes(line[i] for i in range(stride) if i % bpp < 3) if bpp == 4 else bytes(line))
    return width, height, rows


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    magic, width, height, maxval, rest = data.split(maxsplit=4)
    assert magic == b"P6" and maxval == b"255"
    width, height = int(width), int(height)
    return width, height, [rest[y * width * 3:(y + 1) * width * 3] for y in range(height)]


def mean_difference(a, b, region=None):
    """Mean absolute difference per channel of two equally sized pictures, over region
    (x0, y0, x1, y1 as fractions) or the whole."""
    (w, h, ra), (w2, h2, rb) = a, b
    assert (w, h) == (w2, h2), ((w, h), (w2, h2))
    x0, y0, x1, y1 = region or (0, 0, 1, 1)
    total = count = 0
    for y in range(int(y0 * h), int(y1 * h)):
        for i in range(int(x0 * w) * 3, int(x1 * w) * 3):
            total += abs(ra[y][i] - rb[y][i])
            count += 1
    return total / count


class CardPage:
    """One card open in its own tab of the shared browser."""

    def __init__(self, card, size, mobile=False, scale=1):
        self.card = manifest["cards"][card]
        self.page = browser.new_page(size[0], size[1], mobile=mobile, scale=scale)
        self.page.call("Page.setLifecycleEventsEnabled", {"enabled": True})
        # Installed before the card's own script, outside its policy: records every violation
        # of the policy, and every dialog a script might try to open.
        self.page.call("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.__violations = [];
            document.addEventListener('securitypolicyviolation',
                e => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
            window.alert = window.confirm = window.prompt = () => { window.__dialogs = (window.__dialogs || 0) + 1; };
        """})
        self.page.navigate("file://" + self.card["path"])
        self.page.wait_for("document.querySelectorAll('.frame.sized').length == 2")

    def eval(self, expression, await_promise=False):
        return self.page.eval(expression, await_promise)

    def rect(self, selector):
        return self.eval("(() => { const r = document.querySelector(%s).getBoundingClientRect();"
                         " return [r.left, r.top, r.right, r.bottom]; })()" % json.dumps(selector))

    def snapshot(self, name):
        return self.page.screenshot(os.path.join(shots, name))

    def wait_hint(self):
        """Until the cover's one line has faded in."""
        self.page.wait_for("parseFloat(getComputedStyle(document.getElementById('hint')).opacity) > 0.95")

    def picture_of(self, selector, size):
        """A screenshot of the element, scaled by the browser to size (width, height)."""
        l, t, r, b = self.rect(selector)
        ratio = self.eval("devicePixelRatio")
        png = self.page.screenshot(clip={"x": l, "y": t, "width": r - l, "height": b - t,
                                         "scale": size[0] / (r - l) / ratio})
        w, h, rows = read_png(png)
        # The scaled clip can be a pixel larger than asked: compare the part both have.
        return size[0], size[1], [row[:size[0] * 3] for row in rows[:size[1]]] if w >= size[0] and h >= size[1] else None

    def click_centre(self, touch=False):
        w, h = self.eval("[innerWidth, innerHeight]")
        (self.page.tap if touch else self.page.click)(w / 2, h / 2)

    def wait_open(self):
        self.page.wait_for("getComputedStyle(document.getElementById('greeting')).opacity === '1'"
                           " && getComputedStyle(document.getElementById('cover')).visibility === 'hidden'")

    def close(self):
        self.page.close()


class DesktopCard(unittest.TestCase):
    def test_cover_first_then_a_click_shows_the_greeting_over_the_background_with_sound(self):
        c = CardPage("Card Anna.html", DESKTOP)
        try:
            self.assertEqual(c.eval("window.__violations"), [], "the card's own style or script was refused")
            self.assertEqual(c.eval("getComputedStyle(document.getElementById('greeting')).opacity"), "0")
            self.assertEqual(c.eval("document.getElementById('hint').textContent"),
                             "Click to open your card, with sound")
            c.wait_hint()
            c.snapshot("desktop-cover.png")

            # The cover as painted, against our own reduction of the cover picture.
            cover_ref, background_ref = read_ppm(manifest["coverRef"]), read_ppm(manifest["backgroundRef"])
            painted = c.picture_of("#cover-frame", cover_ref[:2])
            self.assertIsNotNone(painted)
            # The hint sits over the bottom middle; compare the rest.
            for region in ((0, 0, 1, 0.8), (0, 0.8, 0.3, 1), (0.7, 0.8, 1, 1)):
                self.assertLess(mean_difference(painted, cover_ref, region), 12, region)
            self.assertGreater(mean_difference(painted, background_ref), 50)
            l, t, r, b = c.rect("#cover-frame")
            self.assertTrue(0 <= l and r <= DESKTOP[0] and 0 <= t and b <= DESKTOP[1])
            self.assertGreater(b - t, DESKTOP[1] * 0.85, "the cover should fill the window's height")

            # Sound waits for the recipient; both tracks are there with the lengths they were made with.
            c.page.wait_for("['music', 'voice'].every(id => document.getElementById(id).readyState >= 1)")
            music, voice = c.eval("[music.duration, voice.duration]")
            self.assertAlmostEqual(music, c.card["tuneMs"] / 1000, delta=0.1)
            self.assertAlmostEqual(voice, c.card["voiceMs"] / 1000, delta=0.15)
            self.assertEqual(c.eval("[music.paused, voice.paused]"), [True, True])

            c.click_centre()
            c.wait_open()
            c.snapshot("desktop-greeting.png")
            self.assertEqual(c.eval("document.getElementById('text').textContent"), c.card["greeting"])
            self.assertIn("Anna Smith", c.card["greeting"])
            style = c.eval("(() => { const s = getComputedStyle(document.getElementById('text'));"
                           " return [s.color, s.fontWeight, s.fontFamily, s.fontSize]; })()")
            self.assertEqual(style[0], "rgb(192, 32, 32)")
            self.assertEqual(style[1], "700")
            self.assertTrue(style[2].startswith('"DejaVu Serif"'), style[2])
            self.assertAlmostEqual(float(style[3][:-2]), 22 * 96 / 72, delta=0.5)
            # The background shows around the greeting.
            shown = c.picture_of("#greeting-frame", background_ref[:2])
            for region in ((0, 0, 0.06, 1), (0.94, 0, 1, 1)):
                self.assertLess(mean_difference(shown, background_ref, region), 12, region)
            link = c.eval("(() => { const a = document.getElementById('link');"
                          " return [a.textContent, a.getAttribute('href'), a.rel, a.target, a.hidden]; })()")
            self.assertEqual(link, ["https://velmora.example/", "https://velmora.example/",
                                    "noopener noreferrer", "_blank", False])

            # The click started both tracks; the music steps back while the voice speaks.
            c.page.wait_for("music.currentTime > 0.3 && voice.currentTime > 0.3", timeout=5)
            self.assertEqual(c.eval("[music.paused, voice.paused, music.volume]"), [False, False, 0.3])
            # The sound button pauses both and plays them on from where they were.
            l, t, r, b = c.rect("#sound")
            c.page.click((l + r) / 2, (t + b) / 2)
            self.assertEqual(c.eval("[music.paused, voice.paused, sound.classList.contains('off')]"), [True, True, True])
            where = c.eval("music.currentTime")
            c.page.click((l + r) / 2, (t + b) / 2)
            c.page.wait_for("!music.paused && !voice.paused && music.currentTime > %f" % where)
            self.assertEqual(c.eval("window.__violations"), [])
        finally:
            c.close()

    def test_nothing_is_fetched(self):
        c = CardPage("Card Anna.html", DESKTOP)
        try:
            outcome = c.eval("fetch('https://velmora.example/track').then(() => 'fetched', () => 'refused')",
                             await_promise=True)
            self.assertEqual(outcome, "refused")
            c.eval("(() => { const i = new Image(); i.src = 'https://velmora.example/pixel.gif';"
                   " document.body.appendChild(i); })()")
            c.page.wait_for("window.__violations.length >= 2")
            refused = c.eval("window.__violations")
            self.assertTrue(any(v.startswith("connect-src") for v in refused), refused)
            self.assertTrue(any(v.startswith("img-src") for v in refused), refused)
            self.assertEqual(c.eval("document.querySelectorAll('[src^=\"http\"], link[href^=\"http\"]').length"), 1)
        finally:
            c.close()

    def test_contact_named_like_a_script_is_shown_as_text(self):
        c = CardPage("Card Script.html", DESKTOP)
        try:
            c.click_centre()
            c.wait_open()
            c.snapshot("desktop-script-name.png")
            text = c.eval("document.getElementById('text').textContent")
            self.assertEqual(text, c.card["greeting"])
            self.assertIn("<script>alert(1)</script>", text)
            self.assertEqual(c.eval("document.getElementById('text').children.length"), 0)
            self.assertEqual(c.eval("document.scripts.length"), 2)
            self.assertIsNone(c.eval("window.__dialogs"))
            # A javascript: link is shown, never made clickable; a face name cannot restyle the page.
            self.assertEqual(c.eval("[link.textContent, link.hasAttribute('href')]"), ["javascript:alert(4)", False])
            self.assertEqual(c.eval("getComputedStyle(document.getElementById('text')).color"), "rgb(0, 0, 0)")
            self.assertEqual(c.eval("document.title"), "Card Script")
            self.assertEqual(c.eval("window.__violations"), [])
        finally:
            c.close()

    def test_a_right_to_left_greeting_runs_right_to_left(self):
        direction = "getComputedStyle(document.getElementById('text')).direction"
        c = CardPage("Card Hebrew.html", DESKTOP)
        try:
            c.click_centre()
            c.wait_open()
            c.snapshot("desktop-hebrew.png")
            self.assertEqual(c.eval("document.getElementById('text').textContent"), c.card["greeting"])
            self.assertEqual(c.eval(direction), "rtl")
            # The title takes its direction from its own text too.
            self.assertEqual(c.eval("document.querySelector('title').dir"), "auto")
        finally:
            c.close()
        c = CardPage("Card Anna.html", DESKTOP)
        try:
            self.assertEqual(c.eval(direction), "ltr")
        finally:
            c.close()

    def test_greeting_shows_by_itself_scrolls_and_the_card_is_translucent(self):
        c = CardPage("Card Auto.html", DESKTOP)
        try:
            self.assertTrue(c.eval("document.getElementById('hint').hidden"))  # no sound, nothing to click for
            c.wait_open()  # after its one second, without a click
            self.assertAlmostEqual(float(c.eval("getComputedStyle(document.getElementById('stage')).opacity")),
                                   128 / 255, delta=0.01)
            self.assertEqual(c.eval("document.getElementById('panel').className"), "dark scrolling")
            position = "new DOMMatrix(getComputedStyle(document.getElementById('text')).transform).m42"
            first = c.eval(position)
            time.sleep(0.5)
            second = c.eval(position)
            # Speed 10: two and a half lines a second.
            line = float(c.eval("parseFloat(getComputedStyle(document.getElementById('text')).lineHeight)"))
            self.assertGreater(first - second, line * 0.6)
            self.assertLess(first - second, line * 2.5)
            c.snapshot("desktop-auto-scrolling.png")
        finally:
            c.close()


class PhoneCard(unittest.TestCase):
    def test_portrait_phone_shows_the_whole_card_without_sideways_scrolling(self):
        c = CardPage("Card Anna.html", PHONE, mobile=True, scale=2)
        try:
            def whole(selector):
                l, t, r, b = c.rect(selector)
                self.assertTrue(0 <= l and r <= PHONE[0] and 0 <= t and b <= PHONE[1], (selector, l, t, r, b))
                self.assertGreater(r - l, PHONE[0] * 0.9, selector + " should use the phone's width")

            self.assertEqual(c.eval("[innerWidth, document.documentElement.scrollWidth <= innerWidth,"
                                    " document.documentElement.scrollHeight <= innerHeight]"), [PHONE[0], True, True])
            whole("#cover-frame")
            self.assertEqual(c.eval("document.getElementById('hint').textContent"), "Tap to open your card, with sound")
            c.wait_hint()
            c.snapshot("phone-cover.png")
            cover_ref = read_ppm(manifest["coverRef"])
            painted = c.picture_of("#cover-frame", cover_ref[:2])
            self.assertLess(mean_difference(painted, cover_ref, (0, 0, 1, 0.75)), 12)

            c.click_centre(touch=True)
            c.wait_open()
            whole("#greeting-frame")
            for part in ("#panel", "#link"):
                l, t, r, b = c.rect(part)
                fl, ft, fr, fb = c.rect("#greeting-frame")
                self.assertTrue(fl <= l and r <= fr and ft <= t and b <= fb, part)
            self.assertTrue(c.eval("document.documentElement.scrollWidth <= innerWidth"))
            self.assertGreaterEqual(float(c.eval("parseFloat(getComputedStyle(document.getElementById('text')).fontSize)")), 12)
            c.page.wait_for("music.currentTime > 0.2", timeout=5)
            c.snapshot("phone-greeting.png")
        finally:
            c.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixtures", required=True, help="the web_card_fixtures program")
    parser.add_argument("--work", required=True, help="folder for the cards and screenshots")
    args = parser.parse_args()

    chromium = cdp.find_chromium()
    if not chromium:
        if os.environ.get("CI") or os.environ.get("VELMORA_REQUIRE_TOOLS"):
            print("chromium is missing; scripts/install-deps installs it")
            return 1
        print("SKIPPED: chromium is not installed here (scripts/install-deps installs it)")
        return SKIPPED

    global browser, manifest, shots
    cards = os.path.join(args.work, "cards")
    shots = os.path.join(args.work, "shots")
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(shots)
    subprocess.run([args.fixtures, cards], check=True)
    with open(os.path.join(cards, "manifest.json")) as f:
        manifest = json.load(f)
    for name, card in sorted(manifest["cards"].items()):
        print("%s: %d bytes" % (name, card["size"]))

    browser = cdp.Browser(chromium)
    try:
        suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    finally:
        browser.close()
    print("screenshots in", shots)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
