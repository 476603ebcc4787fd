"""Prints where PyPI's oneTBB lies in the environment of the running interpreter.

Line 1: the folder of TBBConfig.cmake installed by ``tbb-devel`` (its headers and that
CMake package are data files under the environment's prefix, not inside site-packages).
Line 2: the version of the ``tbb`` distribution, whose runtime library the build links.
Exits with status 1 and a message on standard error when ``tbb-devel`` is missing.
"""

import importlib.metadata as metadata
import sys


def main() -> int:
    try:
        devel = metadata.distribution("tbb-devel")
        runtime_version = metadata.version("tbb")
    except metadata.PackageNotFoundError as missing:
        print("%s (interpreter %s)" % (missing, sys.executable), file=sys.stderr)
        return 1
    configs = [path for path in devel.files or () if path.name == "TBBConfig.cmake"]
    if not configs:
        print("tbb-devel %s ships no TBBConfig.cmake" % devel.version, file=sys.stderr)
        return 1
    print(devel.locate_file(configs[0]).resolve().parent)
    print(runtime_version)
    return 0


if __name__ == "__main__":
    sys.exit(main())
