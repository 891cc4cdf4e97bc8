#!/usr/bin/env python3
"""The data files beside the programs: one list for the build's copy in bin/ and for the package, taken anew by
each, so that what the tests run with is what ships.

    data_files.py list SOURCE              the names under assets/ and manual/, one a line
    data_files.py copy SOURCE BIN RECORD   lays them out in BIN: assets/x as BIN/assets/x, manual/y as BIN/y;
                                           what an earlier copy laid out (RECORD) and the list no longer names goes
    data_files.py install SOURCE DEST      the same layout in DEST, each file written; prints the files written

In a git checkout the list is what git tracks now (a file never added is missing in the build as in the package,
so a test that needs it fails instead of passing on a file that never ships); outside one, every file there but
hidden ones and editor backups ("foo~", "#foo#", "foo.swp", "foo.bak", "foo.orig").
"""
import pathlib
import shutil
import subprocess
import sys

FOLDERS = ("assets", "manual")
BACKUP_ENDINGS = ("~", ".swp", ".swo", ".bak", ".orig", ".rej")


def shippable(name):
    parts = name.split("/")
    if any(part.startswith(".") for part in parts):
        return False
    last = parts[-1]
    return not last.endswith(BACKUP_ENDINGS) and not (last.startswith("#") and last.endswith("#"))


def tracked(source):
    """git's list, or None outside a checkout (or without git)."""
    try:
        run = subprocess.run(["git", "-C", str(source), "ls-files", "-z", "--", *FOLDERS],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    except OSError:
        return None
    if run.returncode != 0:
        return None
    return [name for name in run.stdout.decode("utf-8").split("\0") if name]


def data_files(source):
    names = tracked(source)
    if names is None:
        names = []
        for folder in FOLDERS:
            for path in sorted((source / folder).rglob("*")):
                if path.is_file() or path.is_symlink():
                    names.append(path.relative_to(source).as_posix())
    names = [name for name in names if shippable(name)]
    for name in names:
        if not (source / name).is_file():
            sys.exit(f"data_files: {name} is listed but is no file in {source}")
    return names


def placed(name):
    """Where a data file lies relative to the programs' folder."""
    folder, _, rest = name.partition("/")
    return rest if folder == "manual" else name


def same(source, target):
    try:
        a, b = source.stat(), target.stat()
    except FileNotFoundError:
        return False
    return a.st_size == b.st_size and a.st_mtime_ns == b.st_mtime_ns


def copy(source, bin_folder, record):
    names = data_files(source)
    wanted = {placed(name) for name in names}
    earlier = record.read_text(encoding="utf-8").splitlines() if record.exists() else []
    for old in earlier:
        if old and old not in wanted:
            (bin_folder / old).unlink(missing_ok=True)
    for name in names:
        target = bin_folder / placed(name)
        if not same(source / name, target):
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, target)
    text = "".join(f"{name}\n" for name in sorted(wanted))
    if not record.exists() or record.read_text(encoding="utf-8") != text:
        record.write_text(text, encoding="utf-8")


def install(source, destination):
    for name in data_files(source):
        target = destination / placed(name)
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source / name, target)
        sys.stdout.buffer.write(f"{target}\n".encode("utf-8"))


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "list":
        sys.stdout.buffer.write("".join(f"{name}\n" for name in data_files(pathlib.Path(args[1]))).encode("utf-8"))
    elif len(args) == 4 and args[0] == "copy":
        copy(pathlib.Path(args[1]), pathlib.Path(args[2]), pathlib.Path(args[3]))
    elif len(args) == 3 and args[0] == "install":
        install(pathlib.Path(args[1]), pathlib.Path(args[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
