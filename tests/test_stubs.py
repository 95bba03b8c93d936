"""The shipped stubs agree with the built modules.

stubtest checks the functions' parameters; it passes over module-valued
attributes, so the kinds of the module attributes are compared here too.
"""

import ast
import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import FAKEHOST

ROOT = Path(__file__).resolve().parent.parent
STUBS = ROOT / "stubs"
MODULES = ["Brindle_Daroror", "Add_strategy_Brindle_Daroror"]


def require_built(module: str) -> None:
    if importlib.util.find_spec(module) is None:
        if module == "Add_strategy_Brindle_Daroror" and not (ROOT / "src/registration").is_dir():
            pytest.skip("the registration module is not in this tree yet")
        pytest.fail(f"{module} is not installed in the test environment")


def fakehost_env() -> dict[str, str]:
    return {**os.environ, "PYTHONPATH": str(FAKEHOST)}


@pytest.mark.parametrize("module", MODULES)
def test_stubtest(module, tmp_path):
    require_built(module)
    proc = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--concise", module],
        cwd=tmp_path,  # keeps mypy's cache out of the tree
        env=fakehost_env(),
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr


# How each stub annotation of a module attribute shows at run time.
KIND_OF_ANNOTATION = {
    "ModuleType": "module",
    "str": "str",
    "type[_datetime]": "class datetime.datetime",
}

RUNTIME_KINDS = """
import json, sys, types
m = __import__(sys.argv[1])
def kind(v):
    if isinstance(v, types.ModuleType):
        return "module"
    if isinstance(v, types.BuiltinFunctionType):
        return "function"
    if isinstance(v, type):
        return f"class {v.__module__}.{v.__qualname__}"
    return type(v).__name__
print(json.dumps({k: kind(v) for k, v in vars(m).items() if not k.startswith("_")}))
"""


def stub_kinds(module: str) -> dict[str, str]:
    tree = ast.parse((STUBS / f"{module}-stubs" / "__init__.pyi").read_text(encoding="utf-8"))
    kinds = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            kinds[node.name] = "function"
        elif isinstance(node, ast.AnnAssign) and not node.target.id.startswith("_"):
            kinds[node.target.id] = KIND_OF_ANNOTATION[ast.unparse(node.annotation)]
    return kinds


@pytest.mark.parametrize("module", MODULES)
def test_every_public_attribute_has_its_stub_kind(module, tmp_path):
    require_built(module)
    # A fresh process: the registration module edits a page at its first import.
    proc = subprocess.run(
        [sys.executable, "-c", RUNTIME_KINDS, module],
        cwd=tmp_path,
        env=fakehost_env(),
        capture_output=True,
        text=True,
        timeout=120,
        check=True,
    )
    runtime = json.loads(proc.stdout.strip().splitlines()[-1])
    assert runtime == stub_kinds(module)
