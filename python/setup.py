"""Builds the polylineencoder module with CMake, from the project's one build
description (python/CMakeLists.txt, the target polylineencoder_python):

    /usr/bin/python3 -m venv --system-site-packages VENV
    VENV/bin/pip install --no-build-isolation ./python

build_ext configures the project one directory up with
-DPOLYLINEENCODER_BUILD_PYTHON=ON for this interpreter, builds the module's
target and copies the module where setuptools installs it from. CMake,
Debian's setuptools, pybind11 and numpy build it; nothing is fetched. The
version is project()'s in CMakeLists.txt.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*polylineencoder\s+VERSION\s+([0-9]+\.[0-9]+\.[0-9]+)", f.read())
    if not found:
        raise RuntimeError("no project(polylineencoder VERSION x.y.z) in CMakeLists.txt")
    return found.group(1)


class CMakeExtension(Extension):
    """The module, built by CMake rather than from a list of sources here."""

    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DPOLYLINEENCODER_BUILD_PYTHON=ON", "-DPYTHON_EXECUTABLE=" + sys.executable,
                     "-DPOLYLINEENCODER_BUILD_TESTS=OFF", "-DPOLYLINEENCODER_BUILD_TOOLS=OFF",
                     "-DPOLYLINEENCODER_BUILD_EXAMPLES=OFF", "-DPOLYLINEENCODER_INSTALL=OFF"]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        jobs = os.environ.get("POLYLINEENCODER_BUILD_JOBS", str(min(8, os.cpu_count() or 1)))
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build, "--target", "polylineencoder_python",
                        "--parallel", jobs], check=True)
        built = os.path.join(build, "python", "polylineencoder" + sysconfig.get_config_var("EXT_SUFFIX"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="polylineencoder",
    version=project_version(),
    description="Encoded Polyline Algorithm Format: a fast drop-in for the polyline package",
    ext_modules=[CMakeExtension("polylineencoder")],
    packages=["polylineencoder-stubs"],
    package_data={"polylineencoder-stubs": ["__init__.pyi"]},
    extras_require={"numpy": ["numpy"]},
    # What the module's C API calls need: functions called with
    # METH_FASTCALL | METH_KEYWORDS are public from 3.7 (pybind11 2.10 and
    # numpy's C API ask for less). Debian's 3.11 is the one tested.
    python_requires=">=3.7",
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
