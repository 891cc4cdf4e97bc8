#!/usr/bin/env python3
"""The manifest step of the package's install: writes ROOT/program-files.json, the product, version and layout
format CMake wrote into NAMES, then every file this install wrote (FILE..., absolute, in the order installed) with
its size and SHA-256, the install order kept. The runtime's install checks the package against it.

    package_manifest.py NAMES ROOT FILE...
"""
import hashlib
import json
import pathlib
import sys

MANIFEST = "program-files.json"
SCHEMA = 1  # the manifest format this step writes


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: package_manifest.py NAMES ROOT FILE...")
    names = json.loads(pathlib.Path(sys.argv[1]).read_text(encoding="utf-8"))
    root = pathlib.Path(sys.argv[2]).resolve()
    manifest = {"product": names["product"], "version": names["version"], "schema": SCHEMA,
                "execution_format": names["execution_format"], "files": {}}
    for installed in sys.argv[3:]:
        path = pathlib.Path(installed).resolve()
        name = path.relative_to(root).as_posix()  # a file outside the root is a broken install rule
        manifest["files"][name] = {"sha256": digest(path), "size": path.stat().st_size}
    (root / MANIFEST).write_text(json.dumps(manifest, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
