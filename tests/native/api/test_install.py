"""The installed package: one version everywhere, the files type checkers read, and the
oneTBB runtime the extension really loads.

A build against the system's oneTBB (VGN_SYSTEM_TBB=ON) is tested with the environment
variable VGN_EXPECT_SYSTEM_TBB=1; every other build must run on PyPI's oneTBB.
"""

import ctypes
import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys

import vantor_gradual
import vantor_gradual_native

VERSION = importlib.metadata.version("vantor_gradual_native")
EXPECT_SYSTEM_TBB = os.environ.get("VGN_EXPECT_SYSTEM_TBB") == "1"
# libtbb.so.12 as installed by PyPI's tbb or the system, or libtbb-<hash>.so.12 as a
# repaired wheel carries it.
TBB_RUNTIME = re.compile(r"/libtbb(-[0-9a-f]+)?\.so(\.[0-9.]+)?$")


def test_one_version_everywhere():
    assert vantor_gradual.__version__ == VERSION
    assert vantor_gradual_native.__version__ == VERSION
    assert "__version__" not in vantor_gradual.__all__
    assert "__version__" not in vantor_gradual_native.__all__
    shown = subprocess.run(
        [sys.executable, "-m", "vantor_gradual", "--version"], capture_output=True, text=True, check=True
    )
    assert shown.stdout.strip() == "vantor-gradual " + VERSION


def test_type_information_is_installed_beside_the_code():
    site = pathlib.Path(vantor_gradual_native.__file__).parent
    stubs = (site / "vantor_gradual_native-stubs" / "__init__.pyi").read_text(encoding="utf-8")
    assert re.search(r"^__version__: str$", stubs, re.MULTILINE)
    for name in vantor_gradual_native.__all__:
        assert re.search(r"^(class|def) %s\b" % name, stubs, re.MULTILINE), name
    assert (pathlib.Path(vantor_gradual.__file__).parent / "py.typed").is_file()


def loaded_tbb_runtimes():
    with open("/proc/self/maps", encoding="utf-8") as maps:
        return sorted({line.split()[-1] for line in maps if TBB_RUNTIME.search(line.rstrip())})


def test_the_extension_runs_on_the_onetbb_it_was_built_with():
    vantor_gradual_native.compute_path_lengths_parallel(vantor_gradual_native.BoolMatrix(4), 2)
    runtimes = loaded_tbb_runtimes()
    assert len(runtimes) == 1, runtimes  # two would be two schedulers with two ABIs
    runtime = pathlib.Path(runtimes[0])
    prefix = pathlib.Path(sys.prefix).resolve()
    inside = prefix in runtime.resolve().parents
    if EXPECT_SYSTEM_TBB:
        assert not inside, runtime
        return
    assert inside, "%s is not the environment's oneTBB" % runtime
    library = ctypes.CDLL(str(runtime))
    library.TBB_runtime_version.restype = ctypes.c_char_p
    assert library.TBB_runtime_version().decode() == importlib.metadata.version("tbb")
