"""The build of the vtol_study package for pip: the module is the target
vtol_study_core of the project's own CMake build, built alone in Release and
copied into the wheel beside the package's Python files. The version is the
VERSION file's, as CMake's is."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
VERSION = (ROOT / "VERSION").read_text(encoding="utf-8").split()[0]
# The cmake on PATH (pip's isolated build puts the index's there), or the one
# CMAKE names.
CMAKE = os.environ.get("CMAKE", "cmake")


class CMakeExtension(Extension):
    def __init__(self, name: str) -> None:
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            CMAKE, "-S", str(ROOT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DVTOL_BUILD_TESTS=OFF", "-DVTOL_BUILD_BENCH=OFF",
            "-DVTOL_BUILD_STUDY=ON", "-DVTOL_BUILD_PYTHON=ON",
            # The interpreter pip runs: the module is built for its ABI.
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        try:
            # pybind11 from the index, in an isolated build; Debian's
            # pybind11-dev is found by CMake without it.
            import pybind11
            configure.append(f"-Dpybind11_DIR={pybind11.get_cmake_dir()}")
        except ImportError:
            pass
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run([CMAKE, "--build", str(build), "--target", "vtol_study_core",
                        "--parallel", jobs], check=True)
        built = list((build / "python" / "vtol_study").glob("_core*"))
        if len(built) != 1:
            raise RuntimeError(f"expected one compiled _core in {build}, found {built}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=VERSION,
    packages=["vtol_study"],
    package_dir={"": "python"},
    package_data={"vtol_study": ["__init__.pyi", "py.typed", "page/*"]},
    ext_modules=[CMakeExtension("vtol_study._core")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    # Not build/, which is the CMake build of the README.
    options={"build": {"build_base": "build-pip"}},
)
