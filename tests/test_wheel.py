"""The wheel users install: what it holds, its metadata, and that it installs
and imports in a fresh environment where a type checker finds its stubs."""

import email.parser
import os
import subprocess
import sys
import sysconfig
import textwrap
import zipfile
from pathlib import Path

import pytest

from conftest import FAKEHOST, ON_WINDOWS

ROOT = Path(__file__).resolve().parent.parent
EXT = sysconfig.get_config_var("EXT_SUFFIX")
# The wheel `make test` built and installed; on Windows the one `make
# wheel-windows` cross-built, which `make test-windows` installed into the
# interpreter running the tests: no compiler, no pip and no network inside wine.
GIVEN_WHEEL = os.environ.get("BRINDLE_WHEEL")
# One pytest-xdist worker builds them all: one wheel build per run.
pytestmark = pytest.mark.xdist_group("wheel")
builds_wheels = pytest.mark.skipif(ON_WINDOWS, reason="no wheel is built inside wine")
REGISTRATION_MERGED = (ROOT / "src/registration").is_dir()
needs_registration = pytest.mark.skipif(
    not REGISTRATION_MERGED, reason="the registration module is not in this tree yet"
)


# The wheel is an ordinary build: a sanitizer run's preload and settings would
# only get in the way of pip, the compilers and the fresh interpreter.
NOT_PASSED_ON = {
    "LD_PRELOAD",
    "ASAN_OPTIONS",
    "LSAN_OPTIONS",
    "UBSAN_OPTIONS",
    "PYTHONMALLOC",
    "PYTHONPATH",
    "VIRTUAL_ENV",
}


def plain_env(**extra: str) -> dict[str, str]:
    return {**{k: v for k, v in os.environ.items() if k not in NOT_PASSED_ON}, **extra}


def run(*cmd, env=None, **kwargs):
    proc = subprocess.run(
        cmd, capture_output=True, text=True, timeout=600, env=env or plain_env(), **kwargs
    )
    assert proc.returncode == 0, f"{cmd}\n{proc.stdout}\n{proc.stderr}"
    return proc


def build_wheel(out: Path, name: str, *config: str) -> Path:
    # A build directory of its own, kept between runs so rebuilds are
    # incremental; one per pytest-xdist worker, as two builds in one clash.
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    build_dir = ROOT / "build" / (f"{name}-{worker}" if worker else name) / "{wheel_tag}"
    settings = [f"--config-settings={c}" for c in (f"build-dir={build_dir}", *config)]
    run(
        sys.executable,
        "-m",
        "pip",
        "wheel",
        "--no-deps",
        "--quiet",
        "-w",
        str(out),
        *settings,
        str(ROOT),
    )
    (whl,) = out.glob("*.whl")
    return whl


def payload(wheel: Path) -> set[str]:
    with zipfile.ZipFile(wheel) as z:
        return {n for n in z.namelist() if ".dist-info/" not in n}


@pytest.fixture(scope="module")
def wheel(tmp_path_factory) -> Path:
    if GIVEN_WHEEL:
        return Path(GIVEN_WHEEL)
    if ON_WINDOWS:
        pytest.skip("no wheel is built inside wine; `make test-windows` passes its own")
    return build_wheel(tmp_path_factory.mktemp("wheelhouse"), "wheel-test")


@needs_registration
def test_wheel_holds_the_two_modules_and_their_stubs(wheel):
    assert payload(wheel) == {
        f"Brindle_Daroror{EXT}",
        f"Add_strategy_Brindle_Daroror{EXT}",
        "Brindle_Daroror-stubs/__init__.pyi",
        "Add_strategy_Brindle_Daroror-stubs/__init__.pyi",
    }
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
    dist_info = {n.split(".dist-info/", 1)[1] for n in names if ".dist-info/" in n}
    assert dist_info == {"METADATA", "WHEEL", "RECORD", "licenses/LICENSE"}


@builds_wheels
def test_test_probes_never_reach_the_wheel(wheel, tmp_path):
    with_probes = build_wheel(tmp_path, "wheel-test-probes", "cmake.define.BRINDLE_TEST_PROBES=ON")
    assert payload(with_probes) == payload(wheel)


@pytest.mark.parametrize(
    ("field", "expected"),
    [
        ("Name", ["brindle-raduroz"]),
        ("Version", ["1.0.0"]),
        ("License", ["MIT"]),
        ("Requires-Python", [">=3.12"]),
        ("Requires-Dist", ["imageio"]),
    ],
)
def test_metadata(wheel, field, expected):
    with zipfile.ZipFile(wheel) as z:
        (meta_name,) = [n for n in z.namelist() if n.endswith(".dist-info/METADATA")]
        meta = email.parser.Parser().parsestr(z.read(meta_name).decode())
    # Extras' requirements carry a marker; only the unconditional ones count here.
    values = [v for v in meta.get_all(field, []) if "extra ==" not in v]
    assert values == expected


def test_metadata_has_a_description(wheel):
    with zipfile.ZipFile(wheel) as z:
        (meta_name,) = [n for n in z.namelist() if n.endswith(".dist-info/METADATA")]
        meta = email.parser.Parser().parsestr(z.read(meta_name).decode())
    assert "roulette" in meta["Summary"]
    assert meta.get_payload().startswith("# Brindle Raduroz")


@pytest.fixture(scope="module")
def fresh_env(wheel, tmp_path_factory) -> Path:
    if ON_WINDOWS:
        # The test interpreter, with the wheel installed by pip and no other
        # copy of the modules on its path.
        return Path(sys.executable)
    env_dir = tmp_path_factory.mktemp("fresh") / "venv"
    run(sys.executable, "-m", "venv", str(env_dir))
    python = env_dir / ("Scripts/python.exe" if os.name == "nt" else "bin/python")
    # With its dependencies, so the import of imageio.v3 proves they are declared.
    run(str(python), "-m", "pip", "install", "--quiet", str(wheel))
    return python


def fresh_python(python: Path, code: str, cwd: Path):
    env = plain_env(PYTHONPATH=str(FAKEHOST))
    return run(str(python), "-c", textwrap.dedent(code), cwd=cwd, env=env)


def test_strategy_module_imports_from_the_fresh_environment(fresh_env, tmp_path):
    proc = fresh_python(
        fresh_env,
        """
        import sys, sysconfig
        import Brindle_Daroror
        print(Brindle_Daroror.__file__)
        print(sysconfig.get_path("platlib"))
        print(Brindle_Daroror.iio.__name__)
    """,
        tmp_path,
    )
    module_file, platlib, iio = proc.stdout.splitlines()[-3:]
    assert Path(module_file).parent == Path(platlib)
    assert iio == "imageio.v3"


@needs_registration
def test_registration_module_imports_from_the_fresh_environment(fresh_env, tmp_path):
    proc = fresh_python(
        fresh_env,
        """
        import sysconfig
        import Add_strategy_Brindle_Daroror as reg
        print(reg.__file__)
        print(sysconfig.get_path("platlib"))
    """,
        tmp_path,
    )
    module_file, platlib = proc.stdout.splitlines()[-2:]
    assert Path(module_file).parent == Path(platlib)


# Lines of code and what mypy says about each.
TYPED_USE = [
    ("import Brindle_Daroror as bd", None),
    (
        "reveal_type(bd.Brindle_Daroror_Simulator(1, 100, 50, 30))",
        "note: Revealed type is \"Literal['yes'] | Literal['no']\"",
    ),
    (
        "reveal_type(bd.Brindle_Daroror_Percentage(1, 100, 50, 30, 'u', True))",
        'note: Revealed type is "float"',
    ),
    (
        "reveal_type(bd.Brindle_Daroror_Optimal_Base_Unit('c', 't', 'EUR', 100, 50, 30, 'u'))",
        'note: Revealed type is "tuple[Any, float]"',
    ),
    (
        "reveal_type(bd.choose_random_couples([[(1, 5), (2, 6)]]))",
        'note: Revealed type is "list[tuple[int, int]]"',
    ),
    ("reveal_type(bd.Brindle_Daroror_Strategy(*[0] * 11))", 'note: Revealed type is "None"'),
    (
        "bd.Brindle_Daroror_Simulator(1, 100, 50)",
        'error: Missing positional argument "max_loss" in call to "Brindle_Daroror_Simulator"'
        "  [call-arg]",
    ),
]
if REGISTRATION_MERGED:
    TYPED_USE += [
        ("import Add_strategy_Brindle_Daroror as reg", None),
        ("reveal_type(reg.file_path_html)", 'note: Revealed type is "str"'),
        ("reveal_type(reg.add_code_after_line('f', 'x', 'y'))", 'note: Revealed type is "None"'),
        (
            "reg.delete_blocks_from_file('f')",
            'error: Missing positional argument "start_markers" in call to '
            '"delete_blocks_from_file"  [call-arg]',
        ),
    ]


def test_type_checker_finds_the_installed_stubs(fresh_env, tmp_path):
    (tmp_path / "use.py").write_text("\n".join(code for code, _ in TYPED_USE) + "\n")
    # mypy of the test environment, resolving imports in the fresh one only.
    proc = subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--python-executable",
            str(fresh_env),
            "--no-error-summary",
            "--hide-error-context",
            "--no-color-output",
            "use.py",
        ],
        cwd=tmp_path,
        env=plain_env(),
        capture_output=True,
        text=True,
        timeout=300,
    )
    expected = [f"use.py:{n}: {said}" for n, (_, said) in enumerate(TYPED_USE, 1) if said]
    assert proc.stdout.splitlines() == expected
