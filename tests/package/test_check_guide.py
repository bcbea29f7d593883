"""Tests of the guide check: small pages, each with one fault the check must
name, and one good page it must pass."""

import base64
import io
import os
import random
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_guide  # noqa: E402


def png_uri(image):
    out = io.BytesIO()
    image.save(out, format="PNG")
    return "data:image/png;base64," + base64.b64encode(out.getvalue()).decode("ascii")


def picture():
    rng = random.Random(7)
    image = Image.new("RGB", (32, 16))
    image.putdata([(rng.randrange(256), rng.randrange(256), rng.randrange(256)) for _ in range(32 * 16)])
    return image


GOOD = png_uri(picture())
BLANK = png_uri(Image.new("RGB", (32, 16), (28, 28, 28)))


# The machine-check section as the template words it, at its shortest.
SECTION = ("<h2 id=\"check\">Before the show: check your machine</h2><pre>vadaz info</pre>"
           "<pre>vadaz validate --json report.json</pre><p>send report.json</p>"
           "<pre>vadaz bench --size 1920x1080,3840x2160 --case default</pre><p>60 fps</p>")


class CheckGuideTest(unittest.TestCase):
    def check(self, body, files=(), section=SECTION):
        body = section + body
        with tempfile.TemporaryDirectory() as work:
            for name, image in files:
                image.save(os.path.join(work, name))
            path = os.path.join(work, "guide.html")
            with open(path, "w", encoding="utf-8") as f:
                f.write(f"<!DOCTYPE html><html><body>{body}</body></html>")
            failures, _ = check_guide.check(path)
            return failures

    def test_good_pages_pass(self):
        self.assertEqual(self.check(f'<h2 id="a">A</h2><a href="#a">A</a><img src="{GOOD}">'), [])
        self.assertEqual(self.check('<img src="strip.png">', files=[("strip.png", picture())]), [])

    def test_each_fault_is_named(self):
        cases = [
            ("no pictures at all", "<p>text</p>", "no pictures"),
            ("blank picture", f'<img src="{BLANK}">', "is blank"),
            ("missing file", '<img src="gone.png">', "missing file"),
            ("data that is no picture", '<img src="data:image/png;base64,AAAA">', "does not load"),
            ("remote picture", f'<img src="{GOOD}"><img src="https://example.org/a.png">', "external resource"),
            ("remote style sheet", f'<img src="{GOOD}"><link rel="stylesheet" href="//cdn.example/s.css">',
             "external resource"),
            ("style import", f'<img src="{GOOD}"><style>@import "x.css";</style>', "external resource"),
            ("broken in-page link", f'<img src="{GOOD}"><a href="#nowhere">x</a>', "missing section"),
        ]
        for name, body, expected in cases:
            with self.subTest(name):
                failures = self.check(body)
                self.assertTrue(any(expected in f for f in failures), failures)

    def test_machine_check_section_is_required_with_its_commands(self):
        cases = [
            ("no such section", "", "no section titled"),
            ("another title", SECTION.replace("Before the show", "After the show"), "no section titled"),
            ("no bench command", SECTION.replace("vadaz bench", "vadaz render"), "lacks 'vadaz bench"),
            ("no report file", SECTION.replace("--json report.json", "").replace("send report.json", ""),
             "lacks 'vadaz validate --json report.json'"),
            # Text under a later heading is not the section's.
            ("command in the next section", SECTION.replace("<pre>vadaz info</pre>", "") + "<h2>Next</h2>vadaz info",
             "lacks 'vadaz info'"),
        ]
        for name, section, expected in cases:
            with self.subTest(name):
                failures = self.check(f'<img src="{GOOD}">', section=section)
                self.assertTrue(any(expected in f for f in failures), failures)


if __name__ == "__main__":
    unittest.main()
