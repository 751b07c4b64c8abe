#!/usr/bin/env python3
"""Zips a folder so that the same files give the same zip, byte for byte,
wherever and whenever it is made: the folder under its own name, its
entries in byte order of their paths, every one with the source's time
(SOURCE_DATE_EPOCH; the zip's times are UTC, as zip has no time zone),
folders 0755 and files 0644 whatever the umask was.

Usage: scripts/lib/zip_folder.py FOLDER OUT.zip
The web edition's package step imports it.
"""
import os
import subprocess
import sys
import time
import zipfile


def source_date():
    """The source's time (SOURCE_DATE_EPOCH, else scripts/lib/source-date-epoch)
    as a zip time; zip cannot say a time before 1980."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not value:
        done = subprocess.run([os.path.join(os.path.dirname(os.path.abspath(__file__)), "source-date-epoch")],
                              stdout=subprocess.PIPE, text=True)
        value = done.stdout.strip() if done.returncode == 0 else ""
    if not value.isdigit():
        sys.exit(f"zip_folder: SOURCE_DATE_EPOCH is not a number of seconds: {value!r}")
    return max(time.gmtime(int(value))[:6], (1980, 1, 1, 0, 0, 0))


def zip_folder(folder, out):
    date = source_date()
    name = os.path.basename(os.path.normpath(folder))
    entries = []
    for parent, folders, files in os.walk(folder):
        for child in folders:
            entries.append((os.path.join(parent, child), True))
        for child in files:
            entries.append((os.path.join(parent, child), False))
    entries = [(os.path.join(name, os.path.relpath(path, folder)), path, is_dir) for path, is_dir in entries]
    entries.append((name, folder, True))
    entries.sort(key=lambda entry: os.fsencode(entry[0]))
    partial = out + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        for arcname, path, is_dir in entries:
            if is_dir:
                entry = zipfile.ZipInfo(arcname + "/", date)
                entry.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(entry, b"")
                continue
            if not os.path.isfile(path) or os.path.islink(path):
                sys.exit(f"zip_folder: {path} is not a plain file")
            entry = zipfile.ZipInfo(arcname, date)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.external_attr = 0o100644 << 16
            with open(path, "rb") as f:
                archive.writestr(entry, f.read(), compresslevel=9)
    os.replace(partial, out)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    zip_folder(sys.argv[1], sys.argv[2])
