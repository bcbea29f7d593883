#!/usr/bin/python3
"""Checks the release zip as a user receives it:

    check_package.py ZIP --version X.Y [--so build/linux/Deda_VadazAvavir.so]

- the name is Deda_VadazAvavir-VERSION-win64.zip and it unpacks into one folder
  holding exactly the DLL, vadaz.exe, the guide and the licence notices;
- the DLL exports exactly plugMain and SetLogCallback and imports only system
  DLLs (scripts/check-exports.sh on the unpacked file);
- vadaz.exe imports only system DLLs too (its runtime is linked in), and both
  are stripped;
- its version resource names the product and holds the project version, both
  as text and in the numeric file and product versions;
- the notices are the licences they claim to be, and the guide passes
  check_guide.py.
Prints one line per failure; exit status 1 on any.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import zipfile

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import check_guide  # noqa: E402

DLL = "Deda_VadazAvavir.dll"
TOOL = "vadaz.exe"
# DLLs every Windows has; anything else would have to ship beside the files.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "opengl32.dll", "user32.dll", "gdi32.dll"}
GUIDE = "Deda_VadazAvavir-Guide.html"
# Each notice and a line its licence text must contain.
NOTICES = {
    "notices/GLEW.txt": "The OpenGL Extension Wrangler Library",
    "notices/GCC-runtime.txt": "GCC RUNTIME LIBRARY EXCEPTION",
    "notices/mingw-w64-runtime.txt": "winpthreads",
    "notices/CLI11.txt": "Henry Schreiner",
    "notices/nlohmann-json.txt": "Niels Lohmann",
    "notices/stb.txt": "Sean Barrett",
}


def version_numbers(version):
    parts = [int(p) for p in version.split(".")]
    return (parts + [0, 0, 0, 0])[:4]


def read_version_resource(path):
    """(string table as a dict, (file version, product version) as 4-number lists)."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if getattr(entry, "Key", b"") == b"StringFileInfo":
                for table in entry.StringTable:
                    strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return strings, None
    f = fixed[0]

    def split(ms, ls):
        return [ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF]

    return strings, (split(f.FileVersionMS, f.FileVersionLS), split(f.ProductVersionMS, f.ProductVersionLS))


def binary_failures(path):
    """Imports outside SYSTEM_DLLS, and debug information left in."""
    failures = []
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    imports = sorted({entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])})
    foreign = [name for name in imports if name not in SYSTEM_DLLS and not name.startswith("api-ms-win-crt-")]
    if foreign:
        failures.append(f"{os.path.basename(path)} imports non-system DLLs {foreign} (all: {imports})")
    debug = [s.Name.rstrip(b"\0").decode() for s in pe.sections if s.Name.startswith(b".debug")]
    if debug or pe.FILE_HEADER.NumberOfSymbols:
        failures.append(f"{os.path.basename(path)} is not stripped: {pe.FILE_HEADER.NumberOfSymbols} symbols, "
                        f"sections {debug}")
    return failures


def check(zip_path, version, so):
    failures = []
    expected_name = f"Deda_VadazAvavir-{version}-win64"
    if os.path.basename(zip_path) != expected_name + ".zip":
        failures.append(f"the zip is named {os.path.basename(zip_path)}, not {expected_name}.zip")
    with zipfile.ZipFile(zip_path) as archive, tempfile.TemporaryDirectory() as work:
        names = sorted(n for n in archive.namelist() if not n.endswith("/"))
        wanted = sorted(f"{expected_name}/{n}" for n in [DLL, TOOL, GUIDE, *NOTICES])
        if names != wanted:
            failures.append(f"the zip holds {names}, expected exactly {wanted}")
        bad = archive.testzip()
        if bad:
            failures.append(f"corrupt member {bad}")
        archive.extractall(work)
        folder = os.path.join(work, expected_name)

        dll = os.path.join(folder, DLL)
        if os.path.isfile(dll):
            exports = subprocess.run(["bash", os.path.join(ROOT, "scripts", "check-exports.sh"), so, dll],
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if exports.returncode != 0:
                failures.append("export/import check of the packaged DLL failed:\n" + exports.stdout.strip())
            strings, numbers = read_version_resource(dll)
            for key, value in {"ProductName": "Deda VadazAvavir", "FileVersion": version,
                               "ProductVersion": version, "OriginalFilename": DLL}.items():
                if strings.get(key) != value:
                    failures.append(f"version resource {key} is {strings.get(key)!r}, expected {value!r}")
            for key in ("FileDescription", "LegalCopyright"):
                if not strings.get(key):
                    failures.append(f"version resource has no {key}")
            if numbers is None:
                failures.append("the DLL has no fixed version information")
            elif numbers[0] != version_numbers(version) or numbers[1] != version_numbers(version):
                failures.append(f"numeric file/product versions are {numbers}, expected {version_numbers(version)}")

        for binary in (DLL, TOOL):
            if os.path.isfile(os.path.join(folder, binary)):
                failures += binary_failures(os.path.join(folder, binary))

        for notice, marker in NOTICES.items():
            path = os.path.join(folder, notice)
            if os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    if marker not in f.read():
                        failures.append(f"{notice} does not contain {marker!r}")

        guide = os.path.join(folder, GUIDE)
        if os.path.isfile(guide):
            guide_failures, _ = check_guide.check(guide)
            failures += [f"{GUIDE}: {f}" for f in guide_failures]
            with open(guide, encoding="utf-8") as f:
                if f"Version {version}" not in f.read():
                    failures.append(f"{GUIDE} does not name version {version}")
    return failures


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("zip")
    parser.add_argument("--version", required=True)
    parser.add_argument("--so", default=os.path.join(ROOT, "build", "linux", "Deda_VadazAvavir.so"))
    args = parser.parse_args(argv)
    failures = check(args.zip, args.version, args.so)
    for failure in failures:
        print(f"check_package: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"check_package: {os.path.basename(args.zip)}: DLL, vadaz.exe, guide and notices present; "
          f"exports, imports, stripping and version {args.version} correct")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
