"""Builds the polylineencoder module from the library's own sources.

    /usr/bin/python3 -m venv --system-site-packages VENV
    VENV/bin/pip install --no-build-isolation ./python

The sources, their list (src/sources.txt) and the version (project() in
CMakeLists.txt) are the C++ build's, one directory up. Debian's setuptools and
pybind11 build it; nothing is fetched.
"""

import glob
import os
import platform
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def read(*parts):
    with open(os.path.join(ROOT, *parts), encoding="utf-8") as f:
        return f.read()


def project_version():
    found = re.search(r"project\(\s*polylineencoder\s+VERSION\s+([0-9]+)\.([0-9]+)\.([0-9]+)",
                      read("CMakeLists.txt"))
    if not found:
        raise RuntimeError("no project(polylineencoder VERSION x.y.z) in CMakeLists.txt")
    return found.groups()


def library_sources():
    """The files of src/sources.txt for this machine, as CMake takes them."""
    x86_64 = platform.machine().lower() in ("x86_64", "amd64")
    sources = []
    for line in read("src", "sources.txt").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("x86_64:"):
            if not x86_64:
                continue
            line = line[len("x86_64:"):].strip()
        sources.append(os.path.join(ROOT, "src", line))
    return sources


VERSION = project_version()


def configure(template):
    """Fills in @VAR@ and ${VAR} as CMake's configure_file does, for the
    project's version variables; any other variable is an error."""
    values = {
        "PROJECT_VERSION": ".".join(VERSION),
        "PROJECT_VERSION_MAJOR": VERSION[0],
        "PROJECT_VERSION_MINOR": VERSION[1],
        "PROJECT_VERSION_PATCH": VERSION[2],
    }
    for prefix in ("polylineencoder_VERSION", "PROJECT_VERSION"):
        for suffix, value in (("", ".".join(VERSION)), ("_MAJOR", VERSION[0]),
                              ("_MINOR", VERSION[1]), ("_PATCH", VERSION[2])):
            values[prefix + suffix] = value

    def value(match):
        name = match.group(1) or match.group(2)
        if name not in values:
            raise RuntimeError("polylineencoder_version.h.in: unknown variable " + name)
        return values[name]

    return re.sub(r"@([A-Za-z_0-9]+)@|\$\{([A-Za-z_0-9]+)\}", value, template)


class BuildExt(build_ext):
    """Writes the generated version header, where the public header has one,
    into the build tree before compiling."""

    def run(self):
        template = os.path.join(ROOT, "include", "polylineencoder_version.h.in")
        if os.path.exists(template):
            generated = os.path.join(os.path.abspath(self.build_temp), "generated")
            os.makedirs(generated, exist_ok=True)
            with open(template, encoding="utf-8") as f:
                header = configure(f.read())
            with open(os.path.join(generated, "polylineencoder_version.h"), "w",
                      encoding="utf-8") as f:
                f.write(header)
            for ext in self.extensions:
                ext.include_dirs.insert(0, generated)
        super().run()


ParallelCompile("POLYLINEENCODER_BUILD_JOBS", default=min(8, os.cpu_count() or 1)).install()

module = Pybind11Extension(
    "polylineencoder",
    [os.path.join(HERE, "polylineencoder_module.cpp"), os.path.join(HERE, "batch.cpp")] +
    library_sources(),
    include_dirs=[os.path.join(ROOT, "include"), os.path.join(ROOT, "src")],
    # A change of any header rebuilds the module.
    depends=sorted(glob.glob(os.path.join(ROOT, "src", "*.h")) +
                   glob.glob(os.path.join(ROOT, "include", "*.h*"))),
    define_macros=[("POLYLINEENCODER_PYTHON_VERSION", '"%s"' % ".".join(VERSION))],
    cxx_std=17,
    # As the C++ build: no contraction into fused multiply-adds (every product
    # and sum rounded as written), hidden symbols, optimised.
    extra_compile_args=["-O3", "-ffp-contract=off", "-fvisibility-inlines-hidden", "-g0"],
    extra_link_args=["-Wl,--version-script=" + os.path.join(HERE, "module.map")],
)

setup(
    name="polylineencoder",
    version=".".join(VERSION),
    description="Encoded Polyline Algorithm Format: a fast drop-in for the polyline package",
    ext_modules=[module],
    packages=["polylineencoder-stubs"],
    package_data={"polylineencoder-stubs": ["__init__.pyi"]},
    extras_require={"numpy": ["numpy"]},
    python_requires=">=3.7",
    cmdclass={"build_ext": BuildExt},
    zip_safe=False,
)
