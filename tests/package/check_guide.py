#!/usr/bin/python3
"""Checks a built user guide the way a browser would open it, without one:

    check_guide.py GUIDE.html [--plugin build/linux/Deda_VadazAvavir.so]

- the page loads nothing from elsewhere (no http(s) or protocol-relative URL,
  no external script or style sheet);
- every picture it names exists (a data: URI that decodes, or a file beside the
  page) and is a real picture, not blank;
- every in-page link has its target;
- the sections a user needs beyond the parameters are there with what they
  must show (the machine check before a show, with its commands);
- with --plugin, every parameter of the built plugin has its section.
Prints one line per failure; exit status 1 on any.
"""

import argparse
import base64
import html.parser
import importlib.util
import io
import os
import sys

from PIL import Image, ImageStat

# A picture of the effect has many colours and real contrast; a blank or
# single-colour picture (a failed render, a black frame) has neither.
MIN_COLOURS = 16
MIN_STDDEV = 8.0

# Sections by their exact title, and texts each must hold: what a user types.
REQUIRED_SECTIONS = {
    "Before the show: check your machine": [
        "vadaz info",
        "vadaz validate --json report.json",
        "vadaz bench --size 1920x1080,3840x2160",
        "report.json",
        "60 fps",
    ],
}


class _Collector(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.images = []
        self.links = []
        self.ids = set()
        self.resources = []
        self.sections = {}  # h2 title -> the text under it, up to the next h2
        self._title = None  # the h2 being read, or None
        self._section = None  # the title whose text is being read

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "h2":
            self._title = ""
        if "id" in a:
            self.ids.add(a["id"])
        if tag == "img":
            self.images.append(a.get("src") or "")
        if tag == "a" and a.get("href"):
            self.links.append(a["href"])
        for key in ("src", "href", "srcset", "poster", "data"):
            if key in a and a[key] and tag != "a":
                self.resources.append((tag, a[key]))
        if tag == "link" and a.get("href"):
            self.resources.append((tag, a["href"]))

    def handle_endtag(self, tag):
        if tag == "h2" and self._title is not None:
            self._section = " ".join(self._title.split())
            self.sections[self._section] = ""
            self._title = None

    def handle_data(self, data):
        if "@import" in data or "url(http" in data:
            self.resources.append(("style", data.strip()[:60]))
        if self._title is not None:
            self._title += data
        elif self._section is not None:
            self.sections[self._section] += data


def is_remote(url):
    return url.startswith(("http:", "https:", "//", "ftp:")) or (":" in url.split("/")[0]
                                                                    and not url.startswith("data:"))


def load_picture(src, base):
    if src.startswith("data:"):
        header, _, payload = src.partition(",")
        if not header.startswith("data:image/") or ";base64" not in header:
            raise ValueError(f"not a base64 picture: {header}")
        return Image.open(io.BytesIO(base64.b64decode(payload, validate=True)))
    path = os.path.join(base, src)
    if not os.path.isfile(path):
        raise ValueError(f"missing file {path}")
    return Image.open(path)


def blank_reason(image):
    """Why a picture counts as blank, or None when it is a real picture."""
    rgb = image.convert("RGB")
    colours = rgb.getcolors(maxcolors=MIN_COLOURS)
    if colours is not None:
        return f"only {len(colours)} colours"
    stddev = max(ImageStat.Stat(rgb).stddev)
    if stddev < MIN_STDDEV:
        return f"almost uniform (standard deviation {stddev:.1f})"
    return None


def check(path, plugin=None, sections=None):
    """Failures of the page; sections defaults to REQUIRED_SECTIONS."""
    sections = REQUIRED_SECTIONS if sections is None else sections
    failures = []
    with open(path, encoding="utf-8") as f:
        page = f.read()
    collector = _Collector()
    collector.feed(page)
    base = os.path.dirname(os.path.abspath(path))

    for tag, url in collector.resources:
        if tag == "style" or is_remote(url):
            failures.append(f"external resource in <{tag}>: {url[:80]}")
    if not collector.images:
        failures.append("the guide has no pictures")
    for n, src in enumerate(collector.images):
        name = src[:40] + "..." if src.startswith("data:") else src
        try:
            with load_picture(src, base) as image:
                image.load()
                reason = blank_reason(image)
        except Exception as error:  # a picture that does not decode is what this check is for
            failures.append(f"picture {n + 1} ({name}) does not load: {error}")
            continue
        if reason:
            failures.append(f"picture {n + 1} ({name}) is blank: {reason}")
    # Links to elsewhere load nothing when the page opens; only in-page ones are checked.
    for href in collector.links:
        if href.startswith("#") and href[1:] not in collector.ids:
            failures.append(f"link to a missing section: {href}")

    for title, texts in sections.items():
        if title not in collector.sections:
            failures.append(f"no section titled {title!r}")
            continue
        text = " ".join(collector.sections[title].split())
        for wanted in texts:
            if wanted not in text:
                failures.append(f"section {title!r} lacks {wanted!r}")

    if plugin:
        module_info = importlib.util.spec_from_file_location(
            "guide", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "guide.py"))
        guide = importlib.util.module_from_spec(module_info)
        module_info.loader.exec_module(guide)
        for parameter in guide.read_parameters(plugin):
            if f"p-{parameter['name']}" not in collector.ids:
                failures.append(f"no section for parameter {parameter['name']}")
    return failures, len(collector.images)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("guide")
    parser.add_argument("--plugin")
    args = parser.parse_args(argv)
    failures, pictures = check(args.guide, args.plugin)
    for failure in failures:
        print(f"check_guide: {args.guide}: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"check_guide: {args.guide}: {pictures} pictures, all present and not blank")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
