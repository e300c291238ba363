#!/usr/bin/env python3
"""Generates a local demo of the maker's web site and a home folder to go with it.

    demo_site.py DIR BASEURL [SERIAL EXPIRES]

    demo_site.py serve DIR PORT RATE

DIR/site      the site: center/manifest.json, packages/, manual/, uninstall/
DIR/home      a home folder whose Library holds some of the products' bundles:
              one up to date, one out of date, the rest not installed; and, for
              Linux, older versions of three products in .vst3 and .clap with
              their receipts, so that three cards offer UPDATE
DIR/earlier   the earlier Linux package that one product's new version was
              released against, and that the home's copy came from

Every product also has a Linux build: a .tar.gz of several MiB with a VST3
bundle (with its moduleinfo.json) and a CLAP file, which a Linux copy installs
into DIR/home; two have a Linux demo too. Quill's new build differs from its
installed one in a small part of its library, and is released with
`vorlane-catalogue release` against the earlier package: its list, files/ and
patches/ lie beside the packages, so its update fetches only what changed.

Run the application with HOME=DIR/home (and XDG_DATA_HOME=DIR/home/.local/share)
against a build whose site address is BASEURL. SERIAL and EXPIRES (ISO 8601 UTC)
go into the catalogue for signing it. Every run with the same arguments writes
the same bytes.

serve answers DIR/site on 127.0.0.1:PORT until stopped, sending each connection
at most RATE bytes a second (0: as fast as it can), so that downloads are seen
at work.
"""

import functools
import gzip
import hashlib
import http.server
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tarfile
import time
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
        "linux_installed": None,
        "linux_mib": 6,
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
        "linux": ["vst3/Oxbel.vst3", "clap/Oxbel.clap"],
        "linux_installed": "2.2.0",
        "linux_mib": 9,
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
        "linux": ["vst3/Tallow.vst3", "clap/Tallow.clap"],
        "linux_installed": "1.4.0",
        "linux_mib": 5,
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
        "linux": ["vst3/Ferrin.vst3", "clap/Ferrin.clap"],
        "linux_installed": "1.0.0",
        "linux_mib": 7,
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
        "linux": ["vst3/Quill.vst3", "clap/Quill.clap"],
        "linux_installed": "3.0.4",
        "linux_mib": 8,
        # Released against the installed version's package: its update fetches only what changed.
        "released_against": "3.0.4",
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
        "linux": ["vst3/Marrow.vst3", "clap/Marrow.clap"],
        "linux_installed": None,
        "linux_mib": 6,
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


def module_info(product, version):
    return json.dumps({
        "Name": product["name"],
        "Version": version,
        "Factory Info": {"Vendor": "Vorlane", "URL": "https://vorlane.com", "E-Mail": "", "Flags": {}},
        "Compatibility": [],
        "Classes": [{"CID": "%032X" % (int(hashlib.sha256(product["id"].encode()).hexdigest(), 16) >> 128),
                     "Category": "Audio Module Class", "Name": product["name"], "Vendor": "Vorlane",
                     "Version": version, "SDKVersion": "VST 3.7.9", "Sub Categories": ["Fx", "Reverb"]}],
    }, indent=2) + "\n"


def linux_files(product, version, code_size):
    # A Linux build's files under their format folders: the VST3 bundle says its version.
    name = product["name"]
    earlier = product.get("released_against")
    code = random.Random("%s %s" % (name, earlier or version)).randbytes(code_size)
    if earlier and version != earlier:
        # A rebuild that changed one function: a few KiB in the middle of the library.
        middle = code_size // 2
        code = code[:middle] + random.Random("%s %s" % (name, version)).randbytes(16 * 1024) + code[middle + 16 * 1024:]
    return {
        "vst3/%s.vst3/Contents/Resources/moduleinfo.json" % name: (module_info(product, version).encode(), 0o644),
        "vst3/%s.vst3/Contents/x86_64-linux/%s.so" % (name, name): (code, 0o755),
        "clap/%s.clap" % name: (code[:4096], 0o755),
    }


def linux_archive(product, version, code_size):
    # A maker's Linux package: the format folders at the top, the bundles in them. Fixed times and
    # owners, so every run makes the same bytes.
    files = linux_files(product, version, code_size)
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
    with gzip.GzipFile(fileobj=packed, mode="wb", mtime=0, compresslevel=1) as out:
        out.write(raw.getvalue())
    return packed.getvalue()


def install_linux(home, product, version):
    # An older version as the application would have left it: the bundles in the home's plug-in
    # folders and our receipt naming them.
    placed = []
    # The product released against this version holds that package's files, so that they can be patched.
    code_size = product["linux_mib"] * 1024 * 1024 if product.get("released_against") == version else 4096
    for path, (data, mode) in linux_files(product, version, code_size).items():
        target = os.path.join(home, "." + path)
        write(target, data)
        os.chmod(target, mode)
    for bundle in product["linux"]:
        placed.append(os.path.join(home, "." + bundle))
    receipt = {"id": product["id"], "version": version, "bundles": placed}
    write(os.path.join(home, ".local", "share", "Vorlane Center", "receipts", product["id"] + ".json"),
          json.dumps(receipt) + "\n")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def prepare(base):
    site, home, earlier = (os.path.join(base, name) for name in ("site", "home", "earlier"))
    marker = os.path.join(base, MARKER)
    # Only ever clear folders that an earlier run made.
    if any(os.path.exists(folder) for folder in (site, home, earlier)) and not os.path.exists(marker):
        sys.exit("demo-site: %s already holds a site or home that this script did not make" % base)
    for folder in (site, home, earlier):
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
            archive = linux_archive(product, product["version"], product["linux_mib"] * 1024 * 1024)
            write(os.path.join(site, "packages", archive_name), archive)
            entry["linux"] = {"pkgUrl": "%s/packages/%s" % (base_url, archive_name)}
            if product["demo"]:
                demo_name = "%s-%s-Demo-linux.tar.gz" % (product["name"], product["version"])
                write(os.path.join(site, "packages", demo_name), linux_archive(product, product["version"], 1024 * 1024))
                entry["linux"]["demoUrl"] = "%s/packages/%s" % (base_url, demo_name)
            entry["linux"]["bundles"] = product["linux"]
            if product["linux_installed"]:
                install_linux(home, product, product["linux_installed"])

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
    for product in PRODUCTS:
        if product.get("released_against"):
            release(base, site, catalogue, tool, product)
    # The maker's own tool fills in every digest and size, as it does for a real release; each run
    # names the files that lie in the other folder, which is no news here.
    for folder in ("packages", "uninstall"):
        run = subprocess.run([tool, "digest", catalogue, os.path.join(site, folder)], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit("demo-site: vorlane-catalogue digest failed:\n" + run.stderr)
    write(os.path.join(site, "index.html"), "<!DOCTYPE html>\n<html><head><title>Vorlane</title></head><body><h1>Vorlane</h1></body></html>\n")


def release(base, site, catalogue, tool, product):
    # The maker's release of the new Linux package against the earlier one; the folder it writes
    # uploads beside the package, where the catalogue's file list address points.
    earlier = product["released_against"]
    earlier_archive = os.path.join(base, "earlier", "%s-%s-linux.tar.gz" % (product["name"], earlier))
    write(earlier_archive, linux_archive(product, earlier, product["linux_mib"] * 1024 * 1024))
    stem = "%s-%s-linux" % (product["name"], product["version"])
    packages = os.path.join(site, "packages")
    run = subprocess.run([tool, "release", catalogue, product["id"], os.path.join(packages, stem + ".tar.gz"),
                          earlier_archive], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("demo-site: vorlane-catalogue release failed:\n" + run.stderr)
    folder = os.path.join(packages, stem + ".delta")
    for name in sorted(os.listdir(folder)):
        target = os.path.join(packages, name)
        if os.path.isdir(target):
            for entry in sorted(os.listdir(os.path.join(folder, name))):
                os.replace(os.path.join(folder, name, entry), os.path.join(target, entry))
        else:
            os.replace(os.path.join(folder, name), target)
    shutil.rmtree(folder)


class PacedHandler(http.server.SimpleHTTPRequestHandler):
    """Sends each file at no more than the server's rate, in pieces on a schedule from the first."""

    def log_message(self, format, *args):
        pass

    def copyfile(self, source, outputfile):
        rate = self.server.rate
        if not rate:
            return super().copyfile(source, outputfile)
        piece = max(1024, min(64 * 1024, rate // 20))
        started, sent = time.monotonic(), 0
        while True:
            data = source.read(piece)
            if not data:
                return
            wait = started + sent / rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            outputfile.write(data)
            sent += len(data)


def serve(base, port, rate):
    site = os.path.join(base, "site")
    if not os.path.isfile(os.path.join(site, "center", "manifest.json")):
        sys.exit("demo-site: no site in %s (run generate first)" % base)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(PacedHandler, directory=site))
    server.daemon_threads = True
    server.rate = rate
    print("serving %s on http://127.0.0.1:%d, %s" % (site, port, "%d bytes a second a connection" % rate if rate else "unpaced"))
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "serve":
        if not sys.argv[3].isdigit() or not sys.argv[4].isdigit():
            sys.exit("usage: demo_site.py serve DIR PORT RATE")
        return serve(os.path.abspath(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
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
