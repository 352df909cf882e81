"""Builds the `sndlift._sndlift` extension through CMake (python/CMakeLists.txt).

The engine is compiled from the main build's own list of sources and linked
statically into the module, so the wheel needs nothing at run time beyond
the C++ runtime and NumPy. Needs CMake 3.25 and a C++20 compiler. Parallel
jobs: CMAKE_BUILD_PARALLEL_LEVEL (default 4).
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        import pybind11

        build = Path(self.build_temp).resolve() / 'cmake'
        target = Path(self.get_ext_fullpath(ext.name)).resolve()
        staging = build / 'module'
        subprocess.run(['cmake', '-S', str(ROOT / 'python'), '-B', str(build),
                        '-DCMAKE_BUILD_TYPE=Release',
                        '-Dpybind11_DIR=' + pybind11.get_cmake_dir(),
                        '-DPython_EXECUTABLE=' + sys.executable,
                        '-DSNDLIFT_PYTHON_MODULE_DIR=' + str(staging)], check=True)
        jobs = os.environ.get('CMAKE_BUILD_PARALLEL_LEVEL', '4')
        subprocess.run(['cmake', '--build', str(build), '--target', '_sndlift', '-j', jobs], check=True)
        built = sorted(staging.glob('_sndlift*'))
        if len(built) != 1:
            raise RuntimeError('expected one built module in %s, found %s' % (staging, built))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(ext_modules=[CMakeExtension('sndlift._sndlift')], cmdclass={'build_ext': BuildWithCMake})
