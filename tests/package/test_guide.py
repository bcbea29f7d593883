"""Tests of the guide generator's own logic (no plugin, no GL): the drift check
between the plugin's parameters and the guide's texts, the sharing of
reference renders, and the visible-change check that fails a strip which
shows nothing, run through a stand-in for `vadaz render`."""

import importlib.util
import os
import stat
import sys
import tempfile
import textwrap
import unittest

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
module_info = importlib.util.spec_from_file_location("guide", os.path.join(ROOT, "scripts", "guide.py"))
guide = importlib.util.module_from_spec(module_info)
module_info.loader.exec_module(guide)


def parameter(name, default, low=0.0, high=1.0, options=()):
    return {"index": 0, "name": name, "display": name.replace("_", " "), "type": 11 if options else 10,
            "min": low, "max": high, "default": default, "options": list(options)}


PARAMETERS = [
    parameter("Cols", 3, 1, 6),
    parameter("Rows", 2, 1, 6),
    parameter("Scope", 0, options=("Full Frame", "Person")),
    parameter("Material", 0, options=("None", "Auto", "Solid")),
]
CONFIG = {"base": {"size": "32x18", "frames": 3, "fps": 15, "set": {"Rate": "0"}}}


class TextTableTest(unittest.TestCase):
    def test_missing_and_unknown_parameters_are_named(self):
        cases = [
            ({"Cols": {}, "Rows": {}, "Scope": {}}, ["no guide text", "Material"]),
            ({"Cols": {}, "Rows": {}, "Scope": {}, "Material": {}, "Gone": {}}, ["does not have", "Gone"]),
        ]
        for texts, expected in cases:
            with self.assertRaises(guide.GuideError) as caught:
                guide.check_texts(PARAMETERS, texts)
            for word in expected:
                self.assertIn(word, str(caught.exception))

    def test_matching_table_passes(self):
        guide.check_texts(PARAMETERS, {p["name"]: {} for p in PARAMETERS})


class PlanTest(unittest.TestCase):
    def plan(self, texts):
        return {j["id"]: j for j in guide.plan_strips(PARAMETERS, texts, CONFIG)}

    def test_ramps_cover_the_range_and_hold_the_parameter_in_the_reference(self):
        jobs = self.plan({"Cols": {}, "Rows": {}, "Scope": {}, "Material": {"strips": [{"value": "Solid"}]}})
        self.assertEqual(jobs["Cols-0"]["set"], {"Rate": "0", "Cols": "1..6"})
        self.assertEqual(jobs["Scope-0"]["set"]["Scope"], "Full Frame..Person")
        # The reference leaves the ramped parameter at its default, so Cols and
        # Rows (and Scope) share one render of the base settings.
        self.assertEqual(jobs["Cols-0"]["held"], {"Rate": "0"})
        self.assertEqual(jobs["Rows-0"]["held"], jobs["Cols-0"]["held"])
        # A single-value strip is compared with the default option.
        self.assertEqual(jobs["Material-0"]["set"]["Material"], "Solid")
        self.assertEqual(jobs["Material-0"]["held"], {"Rate": "0"})

    def test_context_settings_equal_to_defaults_do_not_split_references(self):
        jobs = self.plan({"Cols": {"with": {"Scope": "Full Frame"}}, "Rows": {"with": {"Scope": "Person"}},
                          "Scope": {}, "Material": {}})
        self.assertEqual(jobs["Cols-0"]["held"], {"Rate": "0"})
        self.assertEqual(jobs["Rows-0"]["held"], {"Rate": "0", "Scope": "Person"})

    def test_ramp_labels_follow_the_render_tool(self):
        cols, scope = PARAMETERS[0], PARAMETERS[2]
        self.assertEqual([guide.value_at(cols, "1..6", f, 5) for f in range(5)], ["1", "2.25", "3.5", "4.75", "6"])
        # Options step to the nearest one; a tie goes to the first.
        self.assertEqual([guide.value_at(scope, "Full Frame..Person", f, 3) for f in range(3)],
                         ["Full Frame", "Full Frame", "Person"])


def write_frames(folder, colours):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for n, colour in enumerate(colours):
        image = Image.new("RGBA", (40, 20), (10, 20, 30, 255))
        for x in range(40):
            image.putpixel((x, 10), colour)
        path = os.path.join(folder, f"frame_{n:04d}.png")
        image.save(path)
        paths.append(path)
    return paths


class VisibleChangeTest(unittest.TestCase):
    def test_share_of_visibly_changed_pixels(self):
        base = (10, 20, 30, 255)
        cases = [
            ("identical", [base, base], 0.0),
            ("one level of rounding", [base, (11, 21, 31, 255)], 0.0),
            ("one row of 20 visibly changed in the last frame", [base, (200, 20, 30, 255)], 1 / 20),
        ]
        with tempfile.TemporaryDirectory() as work:
            reference = write_frames(os.path.join(work, "ref"), [base, base])
            for name, colours, expected in cases:
                with self.subTest(name):
                    frames = write_frames(os.path.join(work, name), colours)
                    self.assertAlmostEqual(guide.changed_share(frames, reference), expected)


# Stands in for `vadaz render`: writes PNG frames that change only when one of
# the parameters listed in VISIBLE is set, as a parameter with a visible effect would.
FAKE_VADAZ = textwrap.dedent("""\
    #!/usr/bin/python3
    import os, sys
    from PIL import Image
    args = sys.argv[1:]
    folder = args[args.index("-o") + 1]
    frames = int(args[args.index("--frames") + 1])
    w, h = (int(v) for v in args[args.index("--size") + 1].split("x"))
    settings = [args[i + 1] for i, a in enumerate(args) if a == "--set"]
    names = os.environ["VISIBLE"].split(",")
    visible = any(s.split("=")[0] in names for s in settings)
    for n in range(frames):
        image = Image.new("RGBA", (w, h), (200, 40, 40, 255) if visible and n else (40, 40, 40, 255))
        image.save(os.path.join(folder, "frame_%04d.png" % n))
    """)


class StripTest(unittest.TestCase):
    def run_strips(self, visible):
        with tempfile.TemporaryDirectory() as work:
            vadaz = os.path.join(work, "vadaz")
            with open(vadaz, "w") as f:
                f.write(FAKE_VADAZ)
            os.chmod(vadaz, os.stat(vadaz).st_mode | stat.S_IEXEC)
            os.environ["VISIBLE"] = visible
            jobs = guide.plan_strips(PARAMETERS[:2], {"Cols": {}, "Rows": {}}, CONFIG)
            by_name = {p["name"]: p for p in PARAMETERS}
            return guide.make_strips(jobs, by_name, vadaz, "plugin.so", work, 2)

    def test_a_strip_that_changes_nothing_fails_with_its_parameter(self):
        with self.assertRaises(guide.GuideError) as caught:
            self.run_strips(visible="Cols")
        self.assertIn("Rows", str(caught.exception))
        self.assertNotIn("Cols", str(caught.exception))

    def test_strips_that_change_the_picture_become_pictures(self):
        pictures = self.run_strips(visible="Cols,Rows")
        self.assertEqual(sorted(pictures), ["Cols-0", "Rows-0"])
        for png in pictures.values():
            self.assertTrue(png.startswith(b"\x89PNG"))


if __name__ == "__main__":
    unittest.main()
