#!/usr/bin/env python3
"""Generates a local demo of the maker's web site and a home folder to go with it.

    demo_site.py DIR BASEURL [SERIAL EXPIRES]

DIR/site      the site: center/manifest.json, packages/, manual/, uninstall/
DIR/home      a home folder whose Library holds some of the products' bundles:
              one up to date, one out of date, the rest not installed

One product also has a Linux build: a .tar.gz with a VST3 bundle (with its
moduleinfo.json) and a CLAP file, which a Linux copy installs into DIR/home.

Run the application with HOME=DIR/home against a build whose site address is BASEURL.
SERIAL and EXPIRES (ISO 8601 UTC) go into the catalogue for signing it.
Every run with the same arguments writes the same bytes.
"""

import gzip
import hashlib
import subprocess
import io
import json
import os
import shutil
import sys
import tarfile
import urllib.parse

MARKER = ".vorlane-demo"

# The installed column: the version in the demo home's Library, or None.
PRODUCTS = [
    {
        "id": "brk",
        "name": "Bracken",
        "tagline": "spring reverb with a drip knob",
        "version": "1.1.0",
        "installed": None,
        "demo": False,
        "manual": False,
        "linux": ["vst3/Bracken.vst3", "clap/Bracken.clap"],
        "notes": [
            ("1.1.0", "now for Linux: VST3 and CLAP"),
        ],
    },
    {
        "id": "oxb",
        "name": "Oxbel",
        "tagline": "struck-metal resonator for drums and keys",
        "version": "2.3.1",
        "installed": "2.2.0",
        "demo": True,
        "manual": True,
        "notes": [
            ("2.3.1", "fixes a click when the decay knob is swept fast"),
            ("2.3.0", "new brass and glass bodies, lower cpu at 96 khz"),
            ("2.2.0", "resizable window"),
        ],
    },
    {
        "id": "tal",
        "name": "Tallow",
        "tagline": "slow tube compressor for buses",
        "version": "1.4.0",
        "installed": "1.4.0",
        "demo": False,
        "manual": False,
        "notes": [
            ("1.4.0", "sidechain filter and a mix knob"),
        ],
    },
    {
        "id": "frn",
        "name": "Ferrin",
        "tagline": "small plate reverb with a short memory",
        "version": "1.0.2",
        "installed": None,
        "demo": True,
        "manual": False,
        "notes": [
            ("1.0.2", "presets load without a gap"),
            ("1.0.0", "first release"),
        ],
    },
    {
        "id": "qul",
        "name": "Quill",
        "tagline": "de-esser that listens before it cuts",
        "version": "3.1.0",
        "installed": "3.0.4",
        "demo": False,
        "manual": False,
        "uninstaller": True,
        "notes": [
            ("3.1.0", "a listen switch for the band it cuts"),
        ],
    },
    {
        "id": "mrw",
        "name": "Marrow",
        "tagline": "saturation from clean warmth to broken speaker",
        "version": "0.9.0",
        "installed": None,
        "demo": False,
        "manual": False,
        "notes": [
            ("0.9.0", "public beta"),
        ],
    },
]

NEWS = [
    ("14 Nov 2026", "Oxbel 2.3", "Brass and glass bodies, and a lighter load at high sample rates."),
    ("2 Oct 2026", "Ferrin is out", "A small plate with a short memory. Try the demo from the center."),
    ("18 Aug 2026", "Summer hours", "Support answers within two working days until September."),
]


def package_bytes(label, size):
    # Counter-mode SHA-256 output: looks random, is the same on every run.
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(("%s:%d" % (label, counter)).encode()).digest()
        counter += 1
    return bytes(out[:size])


def info_plist(product, version):
    return """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleDevelopmentRegion</key>
	<string>English</string>
	<key>CFBundleExecutable</key>
	<string>{name}</string>
	<key>CFBundleIdentifier</key>
	<string>com.vorlane.{name}</string>
	<key>CFBundleInfoDictionaryVersion</key>
	<string>6.0</string>
	<key>CFBundleName</key>
	<string>{name}</string>
	<key>CFBundlePackageType</key>
	<string>BNDL</string>
	<key>CFBundleShortVersionString</key>
	<string>{version}</string>
	<key>CFBundleSignature</key>
	<string>????</string>
	<key>CFBundleVersion</key>
	<string>{version}</string>
	<key>NSHumanReadableCopyright</key>
	<string>Copyright 2026 Vorlane</string>
</dict>
</plist>
""".format(name=product["name"], version=version)


def manual_page(product):
    return """<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>{name} manual</title></head>
<body>
<h1>{name} {version}</h1>
<p>{tagline}.</p>
<h2>Getting started</h2>
<p>Insert {name} on a track, pick a body, and strike it with the input. Decay sets how long it rings.</p>
</body>
</html>
""".format(name=product["name"], version=product["version"], tagline=product["tagline"])


def uninstaller(product, bundle):
    return """#!/bin/bash
# {name} uninstaller: removes the plug-in from your home Library after asking.
set -u
target="$HOME/Library/{bundle}"
echo "{name} uninstaller"
echo
echo "This removes:"
echo "  $target"
echo
read -r -p "Continue? [y/N] " ans
case "$ans" in
    y | Y | yes | YES) ;;
    *) echo "Cancelled."; exit 0 ;;
esac
if [ -e "$target" ] && rm -rf "$target"; then
    echo "  removed  $target"
fi
echo
echo "Done."
read -r -p "Press return to close." _
""".format(name=product["name"], bundle=bundle)


def module_info(product):
    return json.dumps({
        "Name": product["name"],
        "Version": product["version"],
        "Factory Info": {"Vendor": "Vorlane", "URL": "https://vorlane.com", "E-Mail": "", "Flags": {}},
        "Compatibility": [],
        "Classes": [{"CID": "%032X" % (int(hashlib.sha256(product["id"].encode()).hexdigest(), 16) >> 128),
                     "Category": "Audio Module Class", "Name": product["name"], "Vendor": "Vorlane",
                     "Version": product["version"], "SDKVersion": "VST 3.7.9", "Sub Categories": ["Fx", "Reverb"]}],
    }, indent=2) + "\n"


def linux_archive(product):
    # A maker's Linux package: the format folders at the top, the bundles in them. Fixed times and
    # owners, so every run makes the same bytes.
    name, version = product["name"], product["version"]
    files = {
        "vst3/%s.vst3/Contents/Resources/moduleinfo.json" % name: (module_info(product).encode(), 0o644),
        "vst3/%s.vst3/Contents/x86_64-linux/%s.so" % (name, name): (package_bytes(name + ".so", 4096), 0o755),
        "clap/%s.clap" % name: (package_bytes(name + ".clap", 4096), 0o755),
    }
    folders = sorted({"/".join(path.split("/")[:depth]) for path in files for depth in range(1, path.count("/") + 1)})
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for path in folders + sorted(files):
            info = tarfile.TarInfo(path)
            info.mtime, info.uname, info.gname = 1765843200, "vorlane", "vorlane"
            if path in files:
                data, info.mode = files[path]
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                info.type, info.mode = tarfile.DIRTYPE, 0o755
                tar.addfile(info)
    packed = io.BytesIO()
    with gzip.GzipFile(fileobj=packed, mode="wb", mtime=0) as out:
        out.write(raw.getvalue())
    return packed.getvalue()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def prepare(base):
    site, home = os.path.join(base, "site"), os.path.join(base, "home")
    marker = os.path.join(base, MARKER)
    # Only ever clear folders that an earlier run made.
    if (os.path.exists(site) or os.path.exists(home)) and not os.path.exists(marker):
        sys.exit("demo-site: %s already holds a site or home that this script did not make" % base)
    for folder in (site, home):
        if os.path.isdir(folder) and not os.path.islink(folder):
            shutil.rmtree(folder)
    write(marker, "made by scripts/demo-site\n")
    return site, home


def generate(base, base_url, tool, serial=None, expires=None):
    site, home = prepare(base)
    entries = []

    for index, product in enumerate(PRODUCTS):
        bundle = "Audio/Plug-Ins/VST3/%s.vst3" % product["name"]
        entry = {
            "id": product["id"],
            "name": product["name"],
            "tagline": product["tagline"],
            "version": product["version"],
        }

        pkg_name = "%s-%s.pkg" % (product["name"], product["version"])
        pkg = package_bytes(pkg_name, 3072 + 1024 * index)
        write(os.path.join(site, "packages", pkg_name), pkg)
        entry["pkgUrl"] = "%s/packages/%s" % (base_url, pkg_name)

        if product["demo"]:
            demo_name = "%s-%s-Demo.pkg" % (product["name"], product["version"])
            demo = package_bytes(demo_name, 2048 + 512 * index)
            write(os.path.join(site, "packages", demo_name), demo)
            entry["demoUrl"] = "%s/packages/%s" % (base_url, demo_name)

        if product["manual"]:
            manual_name = "%s.html" % product["id"]
            write(os.path.join(site, "manual", manual_name), manual_page(product))
            entry["manualUrl"] = "%s/manual/%s" % (base_url, manual_name)

        entry["bundle"] = bundle

        if product.get("uninstaller"):
            script_name = "Uninstall-%s.command" % product["name"]
            script = uninstaller(product, bundle).encode("utf-8")
            write(os.path.join(site, "uninstall", script_name), script)
            entry["uninstallUrl"] = "%s/uninstall/%s" % (base_url, script_name)

        if product.get("linux"):
            archive_name = "%s-%s-linux.tar.gz" % (product["name"], product["version"])
            archive = linux_archive(product)
            write(os.path.join(site, "packages", archive_name), archive)
            entry["linux"] = {
                "pkgUrl": "%s/packages/%s" % (base_url, archive_name),
                "bundles": product["linux"],
            }

        entry["notes"] = [{"version": v, "text": t} for v, t in product["notes"]]
        entries.append(entry)

        if product["installed"]:
            plist = os.path.join(home, "Library", bundle, "Contents", "Info.plist")
            write(plist, info_plist(product, product["installed"]))

    manifest = {"schema": 1}
    if serial is not None:
        manifest["serial"] = serial
        manifest["expires"] = expires
    manifest.update({
        "products": entries,
        "news": [{"date": d, "title": t, "body": b} for d, t, b in NEWS],
    })
    catalogue = os.path.join(site, "center", "manifest.json")
    write(catalogue, json.dumps(manifest, indent=2) + "\n")
    # The maker's own tool fills in every digest and size, as it does for a real release; each run
    # names the files that lie in the other folder, which is no news here.
    for folder in ("packages", "uninstall"):
        run = subprocess.run([tool, "digest", catalogue, os.path.join(site, folder)], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("demo-site: vorlane-catalogue digest failed:\n" + run.stderr)
    write(os.path.join(site, "index.html"), "<!DOCTYPE html>\n<html><head><title>Vorlane</title></head><body><h1>Vorlane</h1></body></html>\n")


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit("usage: demo_site.py DIR BASEURL [SERIAL EXPIRES]")
    base, base_url = os.path.abspath(sys.argv[1]), sys.argv[2].rstrip("/")
    parts = urllib.parse.urlsplit(base_url)
    if parts.scheme not in ("http", "https") or not parts.netloc or parts.query or parts.fragment:
        sys.exit("demo-site: BASEURL must be an http(s) address such as http://127.0.0.1:8642")
    serial, expires = (int(sys.argv[3]), sys.argv[4]) if len(sys.argv) == 5 else (None, None)
    tool = os.environ.get("VORLANE_CATALOGUE_TOOL", "")
    if not os.access(tool, os.X_OK):
        sys.exit("demo-site: set VORLANE_CATALOGUE_TOOL to the vorlane-catalogue program, which fills in the digests")
    generate(base, base_url, tool, serial, expires)
    print("site in %s/site, home in %s/home, catalogue at %s/center/manifest.json" % (base, base, base_url))


if __name__ == "__main__":
    main()
