"""The package's own build backend: pure Python, needing nothing from an index, so that
`pip install` works offline with pip's usual build isolation.

A wheel holds the package; with ZORBELT_WHEEL_LIBRARY (a path to Zorbelt.dll or libzorbelt.so,
with the libraries it needs beside it listed in ZORBELT_WHEEL_EXTRA, separated by the path
separator) and ZORBELT_WHEEL_PLATFORM (a platform tag such as win_amd64) it carries the native
library too, beside the package's modules, where the package looks first."""
from __future__ import annotations

import base64
import hashlib
import os
import re
import tarfile
import zipfile

_HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_PACKAGE = "zorbelt"


def _project() -> "tuple[str, str, str]":
    """Name, version and description from pyproject.toml (the few keys the wheel needs)."""
    with open(os.path.join(_HERE, "pyproject.toml"), encoding="utf-8") as f:
        text = f.read()
    project = text.split("[project]", 1)[1].split("\n[", 1)[0]

    def key(name: str) -> str:
        match = re.search(rf'^{name}\s*=\s*"([^"]*)"', project, re.MULTILINE)
        return match.group(1) if match else ""

    return key("name"), key("version"), key("description")


def _metadata() -> str:
    name, version, description = _project()
    with open(os.path.join(_HERE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    return (
        f"Metadata-Version: 2.1\nName: {name}\nVersion: {version}\nSummary: {description}\n"
        "License: MIT\nClassifier: License :: OSI Approved :: MIT License\n"
        "Requires-Python: >=3.9\nDescription-Content-Type: text/markdown\n\n" + readme
    )


def _files() -> "list[tuple[str, str]]":
    """(path in the wheel, path on disk) of the package and any native library."""
    files = []
    package = os.path.join(_HERE, _PACKAGE)
    for name in sorted(os.listdir(package)):
        if name.endswith(".py") or name == "py.typed":
            files.append((f"{_PACKAGE}/{name}", os.path.join(package, name)))
    native = os.environ.get("ZORBELT_WHEEL_LIBRARY", "")
    extra = [p for p in os.environ.get("ZORBELT_WHEEL_EXTRA", "").split(os.pathsep) if p]
    for path in ([native] if native else []) + extra:
        files.append((f"{_PACKAGE}/{os.path.basename(path)}", path))
    return files


def _license() -> bytes:
    """The licence text (python/LICENSE, the repository's LICENSE), which every wheel carries."""
    with open(os.path.join(_HERE, "LICENSE"), "rb") as f:
        return f.read()


def _tag() -> str:
    platform = os.environ.get("ZORBELT_WHEEL_PLATFORM", "")
    if os.environ.get("ZORBELT_WHEEL_LIBRARY") and not platform:
        raise RuntimeError("ZORBELT_WHEEL_PLATFORM names the platform of ZORBELT_WHEEL_LIBRARY")
    return f"py3-none-{platform or 'any'}"


def _record_line(path: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path},sha256={digest},{len(data)}"


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name, version, _ = _project()
    tag = _tag()
    wheel_name = f"{name}-{version}-{tag}.whl"
    info = f"{name}-{version}.dist-info"
    record = []
    with zipfile.ZipFile(os.path.join(wheel_directory, wheel_name), "w", zipfile.ZIP_DEFLATED) as z:

        def add(path: str, data: bytes) -> None:
            z.writestr(path, data)
            record.append(_record_line(path, data))

        for path, source in _files():
            with open(source, "rb") as f:
                add(path, f.read())
        add(f"{info}/METADATA", _metadata().encode())
        add(f"{info}/LICENSE", _license())
        pure = "true" if tag.endswith("-any") else "false"
        add(
            f"{info}/WHEEL",
            f"Wheel-Version: 1.0\nGenerator: zorbelt_build\nRoot-Is-Purelib: {pure}\nTag: {tag}\n".encode(),
        )
        record.append(f"{info}/RECORD,,")
        z.writestr(f"{info}/RECORD", "\n".join(record) + "\n")
    return wheel_name


def build_sdist(sdist_directory, config_settings=None):
    name, version, _ = _project()
    base = f"{name}-{version}"
    path = os.path.join(sdist_directory, base + ".tar.gz")
    with tarfile.open(path, "w:gz") as t:
        for item in ("pyproject.toml", "README.md", _PACKAGE, "build_backend"):
            t.add(
                os.path.join(_HERE, item),
                arcname=f"{base}/{item}",
                filter=lambda i: None if "__pycache__" in i.name else i,
            )
        import io

        for item, data in (("PKG-INFO", _metadata().encode()), ("LICENSE", _license())):
            info = tarfile.TarInfo(f"{base}/{item}")
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
    return os.path.basename(path)
