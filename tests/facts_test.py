#!/usr/bin/env python3
"""Each of the build's facts is written by hand in one file of the source
tree: every other file takes it from the build (palette_config.h,
product.json, the page's files in build-web/web/, the configured packaging
files) or reads it at run time. Fails, naming file and line, where a tracked
file states one of them again.

Usage: facts_test.py SOURCE_DIR PRODUCT_JSON
Exit status 77 (skipped) where SOURCE_DIR is not a git checkout.
"""
import json
import os
import re
import subprocess
import sys

# Not searched: the table itself and other data, pictures, pinned packages.
SKIPPED = re.compile(r"^(data/|fuzz/corpus/)|\.(png|ico|svg)$|(^|/)package-lock\.json$")
# Where the tests and benchmarks check the picture and the download against
# values of their own. The docs name the settings, not their values (and the
# table in one place: docs/download.md); their prose is searched for the
# forms prose writes the values in.
TESTS = re.compile(r"^(tests|web/tests|bench|fuzz)/")
DOCS = re.compile(r"(^|/)[^/]*\.md$")


def prose(product):
    """(what, pattern) as the docs would write the picture's size and the
    download's limits."""
    width, height = product["image_width"], product["image_height"]
    seconds = "|".join(f"{product[key] / 1000:g}" for key in ("download_answer_ms",
                                                            "download_total_ms"))
    mebibytes = f"{product['download_max_bytes'] / (1 << 20):g}"
    return [
        ("the picture's size", rf"\b{width}\s*(?:x|×|by)\s*{height}\b|\b{width + 4} (?:CSS )?p"),
        ("the download's limits", rf"(?<![.\d])\b(?:{seconds}) s\b|\b{mebibytes} MiB\b"),
    ]


def facts(product):
    """(what, pattern, the files that may state it, searched in tests and
    docs too)."""
    width, height = product["image_width"], product["image_height"]
    sizes = f"(?:{width}|{height})"
    server_dir = os.path.dirname(product["table_server_path"])
    return [
        ("the table's name", re.escape(product["table"]),
         {"cmake/PaletteBuild.cmake", "docs/download.md"}, True),
        ("the table's folder on the server", re.escape(server_dir.lstrip("/")),
         {"cmake/PaletteBuild.cmake", "docs/download.md"}, True),
        ("the page's Content-Security-Policy", re.escape(product["web_csp"]), {"CMakeLists.txt"},
         True),
        ("the picture's size",
         "|".join([rf"\b{width}\s*(?:x|×|\\\(mu|,)\s*{height}\b", rf"\b{sizes}px\b",
                   rf"\b(?:width|height)=\"{sizes}\"", rf"\bk?Image\w*\s*=\s*{sizes}\b",
                   rf"set\(PALETTE_IMAGE_\w+ {sizes}\)"]),
         {"CMakeLists.txt"}, False),
        ("the download's limits",
         "|".join(rf"\b{product[key]}\b" for key in ("download_answer_ms", "download_total_ms",
                                                      "download_max_bytes"))
         + r"|\b1\s*<<\s*20\b|\b1024\s*\*\s*1024\b",
         {"CMakeLists.txt"}, False),
    ]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    source, product_path = sys.argv[1:]
    with open(product_path) as f:
        product = json.load(f)
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z"], capture_output=True)
    if listed.returncode != 0:
        print("SKIPPED: the source tree is not a git checkout")
        return 77
    files = [name for name in listed.stdout.decode().split("\0")
             if name and not SKIPPED.search(name)]
    found = []
    for what, pattern, allowed, everywhere in facts(product):
        expression = re.compile(pattern)
        for name in files:
            if name in allowed or (not everywhere and (TESTS.search(name) or DOCS.search(name))):
                continue
            try:
                with open(os.path.join(source, name), encoding="utf-8") as f:
                    lines = f.read().splitlines()
            except (UnicodeDecodeError, FileNotFoundError):
                continue
            for number, line in enumerate(lines, 1):
                if expression.search(line):
                    only = " and ".join(sorted(allowed))
                    found.append(f"{name}:{number}: {what}, which only {only} may state: "
                                 f"{line.strip()}")
    for what, pattern in prose(product):
        expression = re.compile(pattern)
        for name in files:
            if not DOCS.search(name):
                continue
            with open(os.path.join(source, name), encoding="utf-8") as f:
                lines = f.read().splitlines()
            for number, line in enumerate(lines, 1):
                if expression.search(line):
                    found.append(f"{name}:{number}: {what}, which the docs name by its setting "
                                 f"in CMakeLists.txt: {line.strip()}")
    for line in found:
        print(f"FAILED: {line}")
    if found:
        print(f"FAILED: {len(found)} hand copies: take the value from the build (palette_config.h, "
              "product.json, @NAME@ in a configured file) instead")
        return 1
    print("each fact is written by hand once")
    return 0


if __name__ == "__main__":
    sys.exit(main())
