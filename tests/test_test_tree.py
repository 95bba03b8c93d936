"""The test tree's own rules: a test module takes shared code from the helper modules
beside it, never from another test module, and leaves the import path to pytest's
`pythonpath`. A failure names the module and the line."""

import ast
from pathlib import Path

TESTS = Path(__file__).resolve().parent
TEST_MODULES = sorted(TESTS.glob("test_*.py"))


def parsed(path: Path) -> ast.Module:
    return ast.parse(path.read_text(encoding="utf-8"), filename=str(path))


def imported(node: ast.AST) -> list[str]:
    if isinstance(node, ast.Import):
        return [alias.name for alias in node.names]
    if isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
        return [node.module]
    return []


def changes_sys_path(node: ast.AST) -> bool:
    """`sys.path.insert(...)`, `.append`, `.extend`, or `sys.path` assigned."""
    if isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute):
        target = node.func.value
        return (
            node.func.attr in {"insert", "append", "extend"} and ast.unparse(target) == "sys.path"
        )
    if isinstance(node, ast.Assign | ast.AugAssign):
        targets = node.targets if isinstance(node, ast.Assign) else [node.target]
        return any(ast.unparse(t) == "sys.path" for t in targets)
    return False


def test_no_test_module_imports_another():
    found = [
        f"{path.name}:{node.lineno} imports {name}"
        for path in TEST_MODULES
        for node in ast.walk(parsed(path))
        for name in imported(node)
        if name.split(".")[0].startswith("test_")
    ]
    assert found == [], "move what they share into a helper module of tests/: " + "; ".join(found)


def test_no_test_module_changes_the_import_path():
    found = [
        f"{path.name}:{node.lineno}"
        for path in TEST_MODULES
        for node in ast.walk(parsed(path))
        if changes_sys_path(node)
    ]
    assert found == [], "pytest's pythonpath sets the import path once: " + "; ".join(found)


def test_the_checks_see_what_they_look_for():
    # The two checks above pass on any tree if they cannot spot the faults.
    faulty = ast.parse(
        "import sys\nsys.path.insert(0, 'x')\nsys.path = []\nfrom test_cli import run\nimport test_x\n"
    )
    nodes = list(ast.walk(faulty))
    assert sum(map(changes_sys_path, nodes)) == 2
    assert [n for node in nodes for n in imported(node) if n.startswith("test_")] == [
        "test_cli",
        "test_x",
    ]
