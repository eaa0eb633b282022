"""Builds the extension from the library's own sources, so that neither the
sdist nor the wheel needs an installed libasf_demux.

The C++ sources are found in one place: the repository around this directory
(../src, ../inspect/src) when building in the tree, or the copy that `sdist`
puts under native/ (made from the same globs). Nothing lists them by hand.
"""
import glob
import os
import re
import shutil
import subprocess
import sysconfig
from concurrent.futures import ThreadPoolExecutor

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = os.path.dirname(os.path.abspath(__file__))
# What the extension needs from the repository, relative to its root.
NATIVE_GLOBS = ["include/*.h", "src/*.cpp", "src/*.h",
                "inspect/include/asf_inspect/*.h", "inspect/src/*/*.cpp", "inspect/src/*/*.h",
                "write/include/asf_write/*.h", "write/src/*.cpp", "write/src/*.h",
                "write/iso639_table.cmake"]


def native_root():
    """The directory holding include/, src/ and inspect/."""
    vendored = os.path.join(HERE, "native")
    if os.path.isdir(os.path.join(vendored, "src")):
        return vendored
    return os.path.dirname(HERE)


def pkg_config(*arguments):
    """The words pkg-config gives for libmatroska and libebml (Debian
    libmatroska-dev), which the write layer's Matroska output needs."""
    result = subprocess.run(["pkg-config", *arguments, "libmatroska", "libebml"],
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise SystemExit("libmatroska/libebml not found by pkg-config: install libmatroska-dev")
    return result.stdout.split()


def iso639_table(root, directory):
    """Writes iso639_table.h (Matroska's language codes, from Debian's
    iso-codes) into `directory` with the write layer's own CMake script."""
    os.makedirs(directory, exist_ok=True)
    subprocess.run(["cmake", "-DISO639_JSON=/usr/share/iso-codes/json/iso_639-2.json",
                    "-DISO639_HEADER=" + os.path.join(directory, "iso639_table.h"),
                    "-P", os.path.join(root, "write", "iso639_table.cmake")], check=True)
    return directory


def relative(path):
    return os.path.relpath(path, HERE)


def version(root):
    header = open(os.path.join(root, "include", "asf_demux.h"), encoding="utf-8").read()
    return re.search(r'#define ASF_DEMUX_VERSION_STRING "([^"]+)"', header).group(1)


def pybind11_include():
    """Where pybind11's headers are, if not in the compiler's own path."""
    try:
        import pybind11
        return [pybind11.get_include()]
    except ImportError:  # pybind11-dev alone puts them in /usr/include
        for directory in (sysconfig.get_paths()["include"], "/usr/include"):
            if os.path.isfile(os.path.join(directory, "pybind11", "pybind11.h")):
                return []
        raise SystemExit("pybind11 headers not found: install pybind11-dev")


class BuildExt(build_ext):
    """Compiles the units of the extension in parallel: setuptools itself
    only builds separate extensions in parallel, and this is one."""

    def build_extensions(self):
        compiler = self.compiler

        def compile_parallel(sources, output_dir=None, macros=None, include_dirs=None, debug=0,
                             extra_preargs=None, extra_postargs=None, depends=None):
            macros, objects, extra, pp_opts, build = compiler._setup_compile(
                output_dir, macros, include_dirs, sources, depends, extra_postargs)
            cc_args = compiler._get_cc_args(pp_opts, debug, extra_preargs)

            def one(obj):
                src, ext = build[obj]
                compiler._compile(obj, src, ext, cc_args, extra, pp_opts)

            with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
                list(pool.map(one, objects))
            return objects

        compiler.compile = compile_parallel
        # The write layer's language table, made beside the objects.
        generated = iso639_table(native_root(), os.path.join(self.build_temp, "generated"))
        for ext in self.extensions:
            ext.include_dirs.append(generated)
        super().build_extensions()


class Sdist(sdist):
    """Copies the library's sources into native/ of the source archive."""

    def make_release_tree(self, base_dir, files):
        # The extension's sources outside this directory (../src/...) would
        # be copied to base_dir/../src, i.e. over this tree: they go under
        # native/ instead.
        files = [f for f in files if not os.path.normpath(f).startswith(os.pardir + os.sep)]
        super().make_release_tree(base_dir, files)
        root = native_root()
        for pattern in NATIVE_GLOBS:
            for path in glob.glob(os.path.join(root, pattern)):
                target = os.path.join(base_dir, "native", os.path.relpath(path, root))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(path, target)


ROOT = native_root()
sources = sorted(glob.glob(os.path.join(HERE, "src", "*.cpp")))
sources += sorted(glob.glob(os.path.join(ROOT, "src", "*.cpp")))
sources += sorted(glob.glob(os.path.join(ROOT, "inspect", "src", "*", "*.cpp")))
sources += sorted(glob.glob(os.path.join(ROOT, "write", "src", "*.cpp")))
have_inspect = os.path.isfile(os.path.join(ROOT, "inspect", "src", "pass", "inspect.cpp"))
have_json = os.path.isfile(os.path.join(ROOT, "inspect", "src", "render", "json.cpp"))

extension = Extension(
    "asf_demux._native",
    sources=[relative(s) for s in sources],
    include_dirs=[relative(os.path.join(ROOT, "include")),
                  relative(os.path.join(ROOT, "inspect", "include")),
                  relative(os.path.join(ROOT, "inspect", "src")),
                  relative(os.path.join(ROOT, "write", "include")),
                  relative(os.path.join(ROOT, "write", "src"))] + pybind11_include(),
    define_macros=[("ASF_DEMUX_PY_HAVE_INSPECT", "1" if have_inspect else "0"),
                   ("ASF_DEMUX_PY_HAVE_JSON", "1" if have_json else "0"),
                   ("ASFDEMUX_VERSION", '"%s"' % version(ROOT))],
    # No debug information and no symbol table but the module's entry: the
    # installed module is a fraction of the size.
    extra_compile_args=["-std=c++17", "-O2", "-g0", "-fvisibility=hidden", "-Wall", "-Wextra"]
    + pkg_config("--cflags"),
    extra_link_args=["-s"] + pkg_config("--libs"),
    language="c++",
)

setup(
    version=version(ROOT),
    packages=["asf_demux"],
    package_data={"asf_demux": ["py.typed", "*.pyi"]},
    ext_modules=[extension],
    cmdclass={"build_ext": BuildExt, "sdist": Sdist},
)
