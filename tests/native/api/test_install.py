"""The installed package: one distribution and version everywhere, its metadata, the files
type checkers read, and the oneTBB runtime the extension really loads.

A build against the system's oneTBB (VGN_SYSTEM_TBB=ON) is tested with the environment
variable VGN_EXPECT_SYSTEM_TBB=1; every other build must run on the copy of PyPI's oneTBB
that the package carries.
"""

import ctypes
import importlib.metadata
import os
import pathlib
import re
import subprocess
import sys

import pytest

import vantor_gradual
import vantor_gradual_native
from conftest import ROOT

DISTRIBUTION = importlib.metadata.distribution("vantor-gradual")
VERSION = DISTRIBUTION.version
EXPECT_SYSTEM_TBB = os.environ.get("VGN_EXPECT_SYSTEM_TBB") == "1"
# libtbb.so.12 as the package carries it or the system installs it (libtbb-<hash>.so.12
# if a repair tool renamed it).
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


def test_one_distribution_holds_both_packages_under_the_name_users_import():
    assert importlib.metadata.distribution("vantor_gradual").metadata["Name"] == "vantor-gradual"
    installed = {str(path).split("/")[0] for path in DISTRIBUTION.files or ()}
    assert {"vantor_gradual", "vantor_gradual_native-stubs"} <= installed
    assert any(name.startswith("vantor_gradual_native.") and name.endswith(".so") for name in installed)
    # The former distribution lists the same files: left installed, its uninstall would
    # remove these.
    with pytest.raises(importlib.metadata.PackageNotFoundError):
        importlib.metadata.distribution("vantor_gradual_native")


def test_metadata_names_the_licence_and_pins_nothing():
    metadata = DISTRIBUTION.metadata
    assert metadata["License-Expression"] == "BSD-3-Clause"
    licence = [path for path in DISTRIBUTION.files or () if path.name == "LICENSE"]
    assert [str(path.parent) for path in licence] == ["vantor_gradual-%s.dist-info/licenses" % VERSION]
    text = licence[0].read_text(encoding="utf-8")
    assert text.startswith("BSD 3-Clause License") and "the Vantor developers" in text
    # Every requirement belongs to an extra: installing the package pulls in nothing, and
    # above all no oneTBB of PyPI's to clash with the copy it carries.
    requirements = DISTRIBUTION.requires or []
    assert requirements and all("extra ==" in requirement for requirement in requirements), requirements
    assert not [r for r in requirements if re.match(r"tbb\b", r)], requirements
    classifiers = set(metadata.get_all("Classifier") or ())
    assert {
        "Programming Language :: Python :: Implementation :: CPython",
        "Programming Language :: Python :: Implementation :: PyPy",
        "Operating System :: POSIX :: Linux",
        "Topic :: Scientific/Engineering",
    } <= classifiers
    assert "Programming Language :: Python :: %d.%d" % sys.version_info[:2] in classifiers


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
    carried = pathlib.Path(vantor_gradual_native.__file__).resolve().parent / "vantor_gradual.libs"
    assert runtime.resolve().parent == carried, "%s is not the copy the package carries" % runtime
    # The runtime of the oneTBB whose headers the build used (tbb-devel's pinned version).
    built_with = re.search(r'"tbb-devel==([0-9.]+)"', (ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    assert built_with, "pyproject.toml pins no tbb-devel"
    library = ctypes.CDLL(str(runtime))
    library.TBB_runtime_version.restype = ctypes.c_char_p
    assert library.TBB_runtime_version().decode() == built_with.group(1)
