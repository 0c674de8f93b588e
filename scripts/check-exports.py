#!/usr/bin/env python3
"""Compares the symbols the two shared libraries export (nm -D --defined-only) with the lists
kept beside this script (scripts/exported-symbols/<library>.txt: one mangled or C name per line,
sorted). Prints what is exported but not listed and what is listed but not exported (demangled
when c++filt is at hand) and exits 1 on any difference.

    check-exports.py [--build DIR]            check build/lib (default: this checkout's build/)
    check-exports.py [--build DIR] --update   rewrite the lists from the built libraries
"""
import argparse
import os
import subprocess
import sys

LIBRARIES = ("libquelplatform", "libquelModisProduction")
HERE = os.path.dirname(os.path.abspath(__file__))
LISTS = os.path.join(HERE, "exported-symbols")


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            names.add(fields[-1])
    return names


def demangled(names):
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names), check=True,
                             capture_output=True, text=True).stdout.splitlines()
        if len(out) == len(names):
            return out
    except (OSError, subprocess.CalledProcessError):
        pass
    return list(names)


def show(title, names):
    if not names:
        return
    print(f"  {title}:")
    ordered = sorted(names)
    for name, readable in zip(ordered, demangled(ordered)):
        print(f"    {name}" + (f"  ({readable})" if readable != name else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--update", action="store_true")
    args = parser.parse_args()
    failed = False
    for name in LIBRARIES:
        library = os.path.join(args.build, "lib", name + ".so")
        reference = os.path.join(LISTS, name + ".txt")
        if not os.path.isfile(library):
            print(f"{library}: not built")
            failed = True
            continue
        actual = exported(library)
        if args.update:
            with open(reference, "w", encoding="utf-8") as f:
                f.write("".join(n + "\n" for n in sorted(actual)))
            print(f"{reference}: {len(actual)} symbols")
            continue
        try:
            with open(reference, encoding="utf-8") as f:
                listed = {line.strip() for line in f if line.strip()}
        except OSError:
            listed = set()
            print(f"{reference}: missing")
        if actual == listed:
            print(f"{name}.so: {len(actual)} exported symbols, as listed")
            continue
        failed = True
        print(f"{name}.so differs from {os.path.relpath(reference)}:")
        show("exported but not listed (hide it, or list it if it is meant)", actual - listed)
        show("listed but not exported", listed - actual)
    if failed and not args.update:
        print("a deliberate change: scripts/check-exports.py --update, and review the diff")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
