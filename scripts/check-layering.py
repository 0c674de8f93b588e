#!/usr/bin/env python3
"""Checks the include layering of the source tree: every #include of a layer's files is resolved
(as the compiler would: beside the including file, then from the tree's root and include/) and
compared with the rules below. Prints each violation and exits 1 when there is any.

    check-layering.py [--root DIR]   check a tree (default: this checkout)
    check-layering.py --self-test    check that the rules catch what they are meant to catch
"""
import argparse
import fnmatch
import os
import re
import sys
import tempfile

SOURCE_SUFFIXES = (".h", ".hpp", ".inc", ".c", ".cc", ".cpp")

# Headers of GDAL and its portability library; only platform/raster and the gridding tool see them.
GDAL = "GDAL/OGR/CPL header"
GDAL_PATTERNS = ("gdal*.h", "ogr*.h", "cpl_*.h")

# (layer, what its files must not include, why). A layer or a target is a folder of the tree
# (its sub-folders included) or GDAL. The most specific layer that holds a file applies, and
# so do the layers above it (products/native obeys "products" too).
RULES = [
    ("include", [GDAL, "frame", "products", "swath", "batch", "platform", "tools"],
     "the public headers stand alone"),
    ("frame", [GDAL, "products", "swath", "batch", "tools"],
     "the library's base knows neither GDAL nor the layers over it"),
    ("products", [GDAL, "batch", "tools"], "products know nothing of GDAL or of the batch over them"),
    ("products/formula", ["products/native"], "the two product families are independent"),
    ("products/native", ["products/formula"], "the two product families are independent"),
    ("swath", [GDAL, "batch", "tools"], "gridding knows nothing of GDAL or of the batch over it"),
    ("batch", [GDAL, "tools"], "the batch reaches GDAL through the platform and knows no program"),
    ("platform", ["frame", "products", "swath", "batch", "tools"],
     "the platform sits below the library"),
    ("python", [GDAL, "frame", "products", "swath", "platform"],
     "the Python package reaches the library through the front end and the public headers"),
]

INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def inside(path, folder):
    return path == folder or path.startswith(folder + "/")


def resolve(root, including, written, quoted):
    """The tree-relative path of an included file, or None when it is not in the tree."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(os.path.dirname(including), written))
    candidates += [written, os.path.join("include", written)]
    for c in candidates:
        rel = os.path.normpath(c)
        if not rel.startswith("..") and os.path.isfile(os.path.join(root, rel)):
            return rel.replace(os.sep, "/")
    return None


def is_gdal(written):
    name = os.path.basename(written)
    return any(fnmatch.fnmatch(name, p) for p in GDAL_PATTERNS)


def violations(root):
    found = []
    layers = sorted({layer for layer, _, _ in RULES})
    for top in sorted({layer.split("/")[0] for layer in layers}):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                rules = [r for r in RULES if inside(path, r[0])]
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                    lines = f.read().splitlines()
                for number, line in enumerate(lines, 1):
                    m = INCLUDE_LINE.match(line)
                    if not m:
                        continue
                    written = m.group(2).strip()
                    target = resolve(root, path, written, m.group(1) == '"')
                    for layer, forbidden, why in rules:
                        for f in forbidden:
                            hit = is_gdal(written) if f == GDAL else bool(target and inside(target, f))
                            if hit:
                                shown = target if target and target != written else written
                                found.append(f"{path}:{number}: includes {shown} ({f}); "
                                             f"{layer}: {why}")
    return found


def self_test():
    """A small tree with one file per kind of violation, and clean files that must pass."""
    files = {
        "frame/a.cpp": '#include <gdal_priv.h>\n',
        "batch/b.cpp": '#  include "cpl_conv.h"\n',
        "swath/c.cpp": '#include "batch/batch_driver.h"\n',
        "products/formula/d.cpp": '#include "../native/helper.h"\n',
        "products/native/e.cpp": '#include <products/formula/table.h>\n',
        "products/native/f.cpp": '#include "ogr_spatialref.h"\n',
        "platform/raster/g.cpp": '#include "../../swath/band.h"\n',
        "include/h.h": '#include "frame/library.h"\n',
        # Clean: GDAL inside platform, a same-folder include, system headers, a public header.
        "platform/raster/ok.cpp": '#include <gdal_priv.h>\n#include "ok.h"\n',
        "platform/raster/ok.h": '#include <vector>\n',
        "products/native/helper.h": '#include "quelTypes.h"\n#include "frame/library.h"\n',
        "products/formula/table.h": '#include <string>\n',
        "batch/batch_driver.h": '#include "products/native/helper.h"\n',
        "swath/band.h": '',
        "frame/library.h": '#include "quelTypes.h"\n',
        "frame/i.cpp": '#include "products/formula/table.h"\n',
        "include/quelTypes.h": '#include <stdint.h>\n',
        "python/src/j.cpp": '#include "platform/raster/ok.h"\n#include "tools/front_end.h"\n',
        "tools/front_end.h": '#include "batch/batch_driver.h"\n',
    }
    expected = {"frame/a.cpp:1", "batch/b.cpp:1", "swath/c.cpp:1", "products/formula/d.cpp:1",
                "products/native/e.cpp:1", "products/native/f.cpp:1", "platform/raster/g.cpp:1",
                "include/h.h:1", "frame/i.cpp:1", "python/src/j.cpp:1"}
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        found = violations(root)
    got = {":".join(v.split(":")[:2]) for v in found}
    for v in found:
        print(v)
    if got != expected or len(found) != len(expected):
        print(f"self-test failed: missed {sorted(expected - got)}, wrongly reported "
              f"{sorted(got - expected)}, {len(found)} reports for {len(expected)} violations")
        return 1
    print(f"self-test passed: {len(expected)} violations caught, clean files passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    found = violations(args.root)
    for v in found:
        print(v)
    if found:
        print(f"{len(found)} layering violation(s)")
        return 1
    print("include layering: no violation")
    return 0


if __name__ == "__main__":
    sys.exit(main())
