#!/usr/bin/python3
"""Makes the user guide: one self-contained HTML page with a picture strip for
every parameter, rendered by the built plugin through `vadaz render`.

    guide.py --plugin build/linux/Deda_VadazAvavir.so --vadaz build/linux/vadaz \
             --out build/guide/Deda_VadazAvavir-Guide.html [--only NAME]... [--jobs N]

The parameter list (names, ranges, defaults, options) is read from the plugin
itself, so the guide cannot drift from the code: a parameter without a text in
packaging/guide/parameters.json, or a text for a parameter the plugin does not
have, stops the script. So does a strip in which the parameter changes nothing
visible: every strip is compared with the same clip rendered with the
parameter held at its default, and a strip that matches it names its
parameter and fails. Exit status 0 on success, 1 on any failure.
"""

import argparse
import base64
import concurrent.futures
import ctypes
import html
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops, ImageDraw, ImageFont

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUIDE_DIR = os.path.join(ROOT, "packaging", "guide")

# Host function codes used to read the parameter list (no GL needed: the
# plugin answers them from its prototype instance).
FF_DEINITIALISE = 2
FF_GET_NUM_PARAMETERS = 4
FF_GET_PARAMETER_NAME = 5
FF_GET_PARAMETER_DEFAULT = 6
FF_GET_PARAMETER_TYPE = 15
FF_GET_NUM_PARAMETER_ELEMENTS = 31
FF_GET_PARAMETER_ELEMENT_NAME = 35
FF_GET_RANGE = 41
FF_FAIL = 0xFFFFFFFF
FF_TYPE_OPTION = 11
FF_TYPE_TEXT = 100
FF_TYPE_FILE = 14

# A strip changes something visible when, in at least one frame, this share of
# the pixels differs from the held-parameter render by more than this many
# levels (of 255) in some channel. Rendering is deterministic, so identical
# settings give identical frames; the thresholds only keep invisible
# one-level rounding differences from counting as a change.
VISIBLE_LEVELS = 12
VISIBLE_SHARE = 0.002


class GuideError(Exception):
    pass


# ---------------------------------------------------------------------------
# Parameters, from the plugin
# ---------------------------------------------------------------------------

class _Range(ctypes.Structure):
    _fields_ = [("index", ctypes.c_uint32), ("min", ctypes.c_float), ("max", ctypes.c_float)]


class _Element(ctypes.Structure):
    _fields_ = [("index", ctypes.c_uint32), ("element", ctypes.c_uint32)]


def _float_of(bits):
    return ctypes.c_float.from_buffer_copy(ctypes.c_uint32(bits & 0xFFFFFFFF)).value


def read_parameters(plugin_path):
    """Every parameter as a dict: index, name, display, type, min, max, default, options."""
    lib = ctypes.CDLL(os.path.abspath(plugin_path))
    plug = lib.plugMain
    plug.restype = ctypes.c_uint64
    plug.argtypes = [ctypes.c_uint32, ctypes.c_uint64, ctypes.c_void_p]
    try:
        count = plug(FF_GET_NUM_PARAMETERS, 0, None)
        if count == FF_FAIL or count > 1000:
            raise GuideError(f"{plugin_path} answers no parameter count")
        parameters = []
        for i in range(count):
            name_ptr = plug(FF_GET_PARAMETER_NAME, i, None)
            if not name_ptr:
                raise GuideError(f"{plugin_path} answers no name for parameter {i}")
            name = ctypes.string_at(name_ptr).decode("utf-8")
            kind = plug(FF_GET_PARAMETER_TYPE, i, None)
            if kind in (FF_TYPE_TEXT, FF_TYPE_FILE):
                raise GuideError(f"parameter {name} is a text parameter; the guide shows only numbers and options")
            rng = _Range(i, 0.0, 1.0)
            plug(FF_GET_RANGE, ctypes.addressof(rng), None)
            options = []
            if kind == FF_TYPE_OPTION:
                for e in range(plug(FF_GET_NUM_PARAMETER_ELEMENTS, i, None)):
                    query = _Element(i, e)
                    ptr = plug(FF_GET_PARAMETER_ELEMENT_NAME, ctypes.addressof(query), None)
                    options.append(ctypes.string_at(ptr).decode("utf-8") if ptr else "")
            parameters.append({
                "index": i,
                "name": name,
                # Hosts show the name with blanks for "_"; the plugin sets its
                # display names by that rule.
                "display": name.replace("_", " "),
                "type": kind,
                "min": rng.min,
                "max": rng.max,
                "default": _float_of(plug(FF_GET_PARAMETER_DEFAULT, i, None)),
                "options": options,
            })
        return parameters
    finally:
        plug(FF_DEINITIALISE, 0, None)


def number(value):
    """3 as "3", 0.92 as "0.92": the way the tools print values."""
    return f"{value:g}"


def default_label(parameter):
    if parameter["options"]:
        index = int(round(parameter["default"]))
        return parameter["options"][index] if 0 <= index < len(parameter["options"]) else number(parameter["default"])
    return number(parameter["default"])


def range_label(parameter):
    if parameter["options"]:
        return ", ".join(f"\u201c{o}\u201d" for o in parameter["options"])
    return f"{number(parameter['min'])} to {number(parameter['max'])}"


def check_texts(parameters, texts):
    """Fails unless the plugin's parameters and the guide's texts name the same set."""
    names = [p["name"] for p in parameters]
    missing = [n for n in names if n not in texts]
    unknown = [n for n in texts if n not in names]
    problems = []
    if missing:
        problems.append("no guide text for parameter(s) " + ", ".join(missing))
    if unknown:
        problems.append("guide text for parameter(s) the plugin does not have: " + ", ".join(unknown))
    if problems:
        raise GuideError("; ".join(problems) + " (packaging/guide/parameters.json)")


# ---------------------------------------------------------------------------
# Strips
# ---------------------------------------------------------------------------

def is_default(parameter, value):
    """True when a --set value (number or option label) is the parameter's default."""
    if parameter["options"]:
        return value == default_label(parameter)
    try:
        return abs(float(value) - parameter["default"]) < 1e-6
    except ValueError:
        return False


def plan_strips(parameters, texts, config):
    """One render job per strip; each names the settings of its reference render."""
    by_name = {p["name"]: p for p in parameters}
    base = config["base"]
    jobs = []
    for parameter in parameters:
        entry = texts[parameter["name"]]
        strips = entry.get("strips")
        if strips is None:
            if parameter["options"]:
                ramp = f"{parameter['options'][0]}..{parameter['options'][-1]}"
            else:
                ramp = f"{number(parameter['min'])}..{number(parameter['max'])}"
            strips = [{"ramp": entry.get("ramp", ramp)}]
        for n, strip in enumerate(strips):
            settings = dict(base["set"])
            settings.update(entry.get("with", {}))
            settings.update(strip.get("with", {}))
            held = dict(settings)
            if "ramp" in strip:
                settings[parameter["name"]] = strip["ramp"]
                held.pop(parameter["name"], None)
                ramp = strip["ramp"]
            else:
                ramp = None
                settings[parameter["name"]] = strip["value"]
                held[parameter["name"]] = strip.get("against", default_label(parameter))
            # Settings equal to a default change nothing: dropping them lets
            # strips share one reference render.
            for key in [k for k, v in held.items() if k in by_name and is_default(by_name[k], v)]:
                del held[key]
            job = {
                "parameter": parameter["name"],
                "id": f"{parameter['name']}-{n}",
                "caption": strip.get("caption", ""),
                "tiles": strip.get("tiles", entry.get("tiles")),
                "set": settings,
                "held": held,
                "size": strip.get("size", entry.get("size", base["size"])),
                "frames": strip.get("frames", entry.get("frames", base["frames"])),
                "fps": strip.get("fps", entry.get("fps", base["fps"])),
            }
            if ramp:
                job["ramp"] = ramp
            jobs.append(job)
    return jobs


def render(vadaz, plugin, folder, settings, size, frames, fps, sheet=None):
    """Renders the demo clip through the plugin into a folder of PNG frames
    (and its contact sheet, when asked)."""
    os.makedirs(folder, exist_ok=True)
    command = [vadaz, "render", "--plugin", plugin, "-o", folder + "/", "--size", size,
               "--frames", str(frames), "--fps", str(fps)]
    for key, value in settings.items():
        command += ["--set", f"{key}={value}"]
    if sheet:
        command += ["--sheet", sheet]
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise GuideError(f"{' '.join(command)} failed ({result.returncode}): {result.stderr.strip()[-400:]}")
    found = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".png"))
    if len(found) != frames:
        raise GuideError(f"{' '.join(command)} wrote {len(found)} frames, not {frames}")
    return found


def value_at(parameter, ramp, frame, frames):
    """The value label a ramp FIRST..LAST gives at a frame, as `vadaz render` sets it:
    linear from the first frame to the last; options step to the nearest option."""
    first, last = ramp.split("..")
    if parameter["options"]:
        a, b = parameter["options"].index(first), parameter["options"].index(last)
    else:
        a, b = float(first), float(last)
    t = frame / (frames - 1) if frames > 1 else 0.0
    value = a + (b - a) * t
    if not parameter["options"]:
        return f"{value:.3f}".rstrip("0").rstrip(".")
    best = min(range(len(parameter["options"])), key=lambda e: (abs(e - value), e))
    return parameter["options"][best]


def changed_share(first, second):
    """Largest share, over the frame pairs, of pixels that differ visibly."""
    if len(first) != len(second) or not first:
        raise GuideError("strip and reference have different frame counts")
    worst = 0.0
    for a, b in zip(first, second):
        with Image.open(a) as ia, Image.open(b) as ib:
            if ia.size != ib.size:
                raise GuideError(f"{a} and {b} differ in size")
            diff = ImageChops.difference(ia.convert("RGBA"), ib.convert("RGBA"))
            # Largest channel difference per pixel, then the share above the threshold.
            bands = diff.split()
            largest = bands[0]
            for band in bands[1:]:
                largest = ImageChops.lighter(largest, band)
            histogram = largest.histogram()
            share = sum(histogram[VISIBLE_LEVELS + 1:]) / float(ia.size[0] * ia.size[1])
            worst = max(worst, share)
    return worst


TILE_GAP = 4
LABEL_HEIGHT = 16
SHEET_COLOUR = (28, 28, 28)
TEXT_COLOUR = (240, 240, 240)


def checkerboard(size):
    board = Image.new("RGBA", size, (102, 102, 102, 255))
    draw = ImageDraw.Draw(board)
    for y in range(0, size[1], 8):
        for x in range(0, size[0], 8):
            if (x // 8 + y // 8) % 2:
                draw.rectangle([x, y, x + 7, y + 7], fill=(153, 153, 153, 255))
    return board


def compose_strip(frames, labels):
    """One row of frames over a checkerboard (so transparency shows), each
    labelled underneath; answers a palette PNG, small at no visible loss."""
    font = ImageFont.load_default()
    with Image.open(frames[0]) as first:
        width, height = first.size
    strip = Image.new("RGB", (TILE_GAP + len(frames) * (width + TILE_GAP),
                              TILE_GAP + height + LABEL_HEIGHT), SHEET_COLOUR)
    board = checkerboard((width, height))
    draw = ImageDraw.Draw(strip)
    for n, (path, label) in enumerate(zip(frames, labels)):
        left = TILE_GAP + n * (width + TILE_GAP)
        with Image.open(path) as frame:
            strip.paste(Image.alpha_composite(board, frame.convert("RGBA")).convert("RGB"), (left, TILE_GAP))
        draw.text((left + 2, TILE_GAP + height + 3), label, fill=TEXT_COLOUR, font=font)
    return palette_png(strip)


def palette_png(image):
    out = io.BytesIO()
    image.convert("RGB").quantize(colors=256, method=Image.Quantize.MEDIANCUT).save(out, format="PNG", optimize=True)
    return out.getvalue()


def make_strips(jobs, by_name, vadaz, plugin, work, workers):
    """Renders every strip and every distinct reference; answers {job id: PNG bytes}."""
    references = {}
    for job in jobs:
        key = json.dumps([job["held"], job["size"], job["frames"], job["fps"]], sort_keys=True)
        job["reference"] = references.setdefault(key, {"id": f"ref{len(references)}", "job": job})["id"]

    tasks = [(r["id"], r["job"]["held"], r["job"]) for r in references.values()]
    tasks += [(j["id"], j["set"], j) for j in jobs]
    rendered = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        futures = {pool.submit(render, vadaz, plugin, os.path.join(work, name), settings, job["size"],
                               job["frames"], job["fps"]): name for name, settings, job in tasks}
        for future in concurrent.futures.as_completed(futures):
            rendered[futures[future]] = future.result()  # re-raises the first failure

    pictures = {}
    unchanged = []
    for job in jobs:
        frames = rendered[job["id"]]
        share = changed_share(frames, rendered[job["reference"]])
        job["changed"] = share
        if share < VISIBLE_SHARE:
            unchanged.append(f"{job['parameter']} ({job['id']}: {share * 100:.3f}% of pixels changed)")
        parameter = by_name[job["parameter"]]
        shown = job["tiles"] or list(range(job["frames"]))
        if "ramp" in job:
            labels = [f"{parameter['display']} {value_at(parameter, job['ramp'], f, job['frames'])}" for f in shown]
        else:
            labels = [f"{f / job['fps']:.2f} s" for f in shown]
        pictures[job["id"]] = compose_strip([frames[f] for f in shown], labels)
    if unchanged:
        raise GuideError("strip changes nothing visible for parameter(s) " + ", ".join(unchanged))
    return pictures


# ---------------------------------------------------------------------------
# Page
# ---------------------------------------------------------------------------

def data_uri(png):
    return "data:image/png;base64," + base64.b64encode(png).decode("ascii")


def strip_caption(job, parameter):
    shown = f"{parameter['display']} {job['set'][parameter['name']]}"
    others = [f"{k.replace('_', ' ')} {v}" for k, v in job["set"].items() if k != parameter["name"]]
    if job["caption"]:
        text = job["caption"]
    elif "ramp" in job:
        text = "The demo figure, " + shown.replace("..", " to ") + " from the first frame to the last"
    else:
        text = f"The demo figure with {shown}, frame by frame"
    if others:
        text += "; also set: " + ", ".join(others)
    return text + "."


def parameter_section(parameter, entry, jobs, pictures):
    anchor = "p-" + parameter["name"]
    parts = [f'<section id="{anchor}">',
             f"<h3>{html.escape(parameter['display'])}</h3>",
             '<p class="meta">'
             f"{'Options' if parameter['options'] else 'Range'}: {html.escape(range_label(parameter))}"
             f" &middot; Default: {html.escape(default_label(parameter))}</p>",
             entry["text"]]
    for job in jobs:
        alt = f"{parameter['display']}: {strip_caption(job, parameter)}"
        parts.append(f'<figure><img src="{data_uri(pictures[job["id"]])}" alt="{html.escape(alt)}">'
                     f"<figcaption>{html.escape(strip_caption(job, parameter))}</figcaption></figure>")
    parts.append("</section>")
    return "\n".join(parts)


def build_page(template, parameters, texts, config, jobs, pictures, overview, version):
    groups = []
    for group in config["groups"]:
        members = [p for p in parameters if p["name"] in group["parameters"]]
        rows = "".join(
            f'<tr><td><a href="#p-{p["name"]}">{html.escape(p["display"])}</a></td>'
            f"<td>{html.escape(range_label(p))}</td><td>{html.escape(default_label(p))}</td></tr>"
            for p in members)
        sections = "\n".join(
            parameter_section(p, texts[p["name"]], [j for j in jobs if j["parameter"] == p["name"]], pictures)
            for p in members)
        groups.append((group, rows, sections))
    grouped = {n for g in config["groups"] for n in g["parameters"]}
    orphans = [p["name"] for p in parameters if p["name"] not in grouped]
    if orphans:
        raise GuideError("parameter(s) in no group of packaging/guide/parameters.json: " + ", ".join(orphans))

    table = "".join(f'<tbody><tr class="group"><th colspan="3">{html.escape(g["title"])}</th></tr>{rows}</tbody>'
                    for g, rows, _ in groups)
    body = "\n".join(f'<h2 id="g-{i}">{html.escape(g["title"])}</h2>\n{g.get("intro", "")}\n{sections}'
                     for i, (g, _, sections) in enumerate(groups))
    page = template
    for key, value in {
        "@VERSION@": html.escape(version),
        "@PARAMETER_COUNT@": str(len(parameters)),
        "@OVERVIEW@": data_uri(overview),
        "@PARAMETER_TABLE@": table,
        "@PARAMETERS@": body,
        "@CONTENTS@": "".join(f'<li><a href="#g-{i}">{html.escape(g["title"])}</a></li>'
                              for i, (g, _, _) in enumerate(groups)),
    }.items():
        page = page.replace(key, value)
    left = re.findall(r"@[A-Z_]+@", page)
    if left:
        raise GuideError("unfilled placeholders in the page template: " + ", ".join(sorted(set(left))))
    return page


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*Deda_VadazAvavir\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise GuideError("no project version in CMakeLists.txt")
    return found.group(1)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--vadaz", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--only", action="append", default=[], help="render only these parameters' strips")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--keep", help="keep the rendered frames in this folder")
    parser.add_argument("--overview", help="also write the overview contact sheet to this PNG file")
    args = parser.parse_args(argv)
    started = time.monotonic()

    try:
        with open(os.path.join(GUIDE_DIR, "parameters.json"), encoding="utf-8") as f:
            config = json.load(f)
        with open(os.path.join(GUIDE_DIR, "guide.html.in"), encoding="utf-8") as f:
            template = f.read()
        parameters = read_parameters(args.plugin)
        check_texts(parameters, config["parameters"])
        jobs = plan_strips(parameters, config["parameters"], config)
        if args.only:
            jobs = [j for j in jobs if j["parameter"] in args.only]
            if not jobs:
                raise GuideError("--only names no parameter of the plugin: " + ", ".join(args.only))
        work = args.keep or tempfile.mkdtemp(prefix="vadaz-guide-")
        try:
            by_name = {p["name"]: p for p in parameters}
            pictures = make_strips(jobs, by_name, args.vadaz, args.plugin, work, max(1, args.jobs))
            # The effect at its defaults: the contact sheet `vadaz render` makes.
            look = config["overview"]
            sheet = os.path.join(work, "overview.png")
            render(args.vadaz, args.plugin, os.path.join(work, "overview"), look["set"], look["size"],
                   look["frames"], look["fps"], sheet)
            with Image.open(sheet) as image:
                overview = palette_png(image)
            if args.overview:
                with open(args.overview, "wb") as f:
                    f.write(overview)
        finally:
            if not args.keep:
                shutil.rmtree(work, ignore_errors=True)
        if args.only:
            for job in jobs:
                print(f"guide: {job['id']}: {job['changed'] * 100:.2f}% of pixels changed")
            return 0
        page = build_page(template, parameters, config["parameters"], config, jobs, pictures, overview,
                          project_version())
        os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
        with open(args.out + ".tmp", "w", encoding="utf-8") as f:
            f.write(page)
        os.replace(args.out + ".tmp", args.out)
        print(f"guide: {args.out}: {len(parameters)} parameters, {len(jobs)} strips, "
              f"{len(page) // 1024} kB in {time.monotonic() - started:.0f} s")
        return 0
    except GuideError as error:
        print(f"guide: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
