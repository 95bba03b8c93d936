"""Importing Brindle_Daroror: order of the steps, one module object per
process, and a failed import that can be retried. Each test runs in a fresh
interpreter, since the module initialises once per process."""

import shutil

import pytest

from conftest import FAKEHOST

NAMES = [
    "Velora",
    "time",
    "datetime",
    "Percentages",
    "iio",
    "random",
    "Live_Graph",
    "choose_random_couples",
    "Brindle_Daroror_Strategy",
    "Brindle_Daroror_Simulator",
    "Brindle_Daroror_Percentage",
    "Brindle_Daroror_Optimal_Base_Unit",
]


def test_namespace_in_binding_order(python):
    out = python("""
        import builtins, datetime, importlib.util, random, time
        import imageio.v3, Velora, Percentages, Live_Graph
        import Brindle_Daroror as m
        print([k for k in vars(m) if not k.startswith('__')])
        spec = importlib.util.find_spec('Brindle_Daroror')
        assert m.__file__ == spec.origin and m.__loader__ is not None
        assert m.__package__ == '' and m.__builtins__ is builtins and m.__spec__.name == m.__name__
        assert not hasattr(m, '__path__')
        assert (m.Velora, m.time, m.datetime, m.Percentages, m.iio, m.random, m.Live_Graph) == (
            Velora, time, datetime.datetime, Percentages, imageio.v3, random, Live_Graph)
    """).stdout
    assert eval(out) == NAMES


def test_one_module_object_and_no_second_run(python):
    python("""
        import importlib, sys
        import Brindle_Daroror as m
        del sys.modules['Velora']          # a second run of the imports would bring it back
        assert importlib.reload(m) is m
        import Brindle_Daroror as again
        assert again is m
        del sys.modules['Brindle_Daroror']
        import Brindle_Daroror as third
        assert third is m and 'Velora' not in sys.modules
        assert importlib.import_module('Brindle_Daroror') is m
    """)


def test_second_module_object_is_refused(python):
    out = python("""
        import _imp, importlib.util
        spec = importlib.util.find_spec('Brindle_Daroror')
        a = _imp.create_dynamic(spec)
        b = _imp.create_dynamic(spec)
        assert a is not b
        _imp.exec_dynamic(a)
        assert _imp.create_dynamic(spec) is a
        try:
            _imp.exec_dynamic(b)
        except RuntimeError as e:
            print(e)
    """).stdout
    assert out == (
        "Module 'Brindle_Daroror' has already been imported. Re-initialisation is not supported.\n"
    )


def test_second_interpreter_is_refused(python, tmp_path):
    out = tmp_path / "out.txt"
    inner = (
        "try:\n"
        "    import Brindle_Daroror\n"
        "    message = 'imported'\n"
        "except ImportError as e:\n"
        "    message = 'ImportError: ' + str(e)\n"
        f"open({str(out)!r}, 'w').write(message)\n"
    )
    python(f"""
        try:
            import _xxsubinterpreters as interpreters
        except ImportError:
            import _interpreters as interpreters
        import Brindle_Daroror
        try:
            interp = interpreters.create(isolated=False)
        except TypeError:
            interp = interpreters.create('legacy')
        interpreters.run_string(interp, {inner!r})
    """)
    assert out.read_text() == (
        "ImportError: Interpreter change detected - this module can only "
        "be loaded into one interpreter per process."
    )


@pytest.fixture
def host_without_percentages(tmp_path):
    for name in ("Velora.py", "Live_Graph.py", "hostscript.py"):
        shutil.copy(FAKEHOST / name, tmp_path / name)
    return tmp_path


def test_failed_import_can_be_retried(python, host_without_percentages):
    out = python(
        f"""
        import sys, traceback
        try:
            import Brindle_Daroror
        except ModuleNotFoundError as e:
            print(e)
            entries = [(f.name, f.filename) for f in traceback.extract_tb(e.__traceback__)]
            assert ('init Brindle_Daroror', 'Brindle_Daroror') in entries, entries
        assert 'Brindle_Daroror' not in sys.modules
        assert all(n in sys.modules for n in ('Velora', 'time', 'datetime'))
        assert 'Live_Graph' not in sys.modules
        sys.path.append({str(FAKEHOST)!r})
        import Brindle_Daroror as m
        print(sorted(k for k in vars(m) if not k.startswith('__')))
    """,
        path=[host_without_percentages],
    ).stdout.splitlines()
    assert out[0] == "No module named 'Percentages'"
    assert eval(out[1]) == sorted(NAMES)


def test_host_module_that_raises_during_import(python, tmp_path):
    (tmp_path / "Live_Graph.py").write_text("raise RuntimeError('no display')\n")
    out = python(
        """
        import sys
        try:
            import Brindle_Daroror
        except RuntimeError as e:
            print(e, 'Percentages' in sys.modules, 'Brindle_Daroror' in sys.modules)
    """,
        path=[tmp_path, FAKEHOST],
    ).stdout
    assert out == "no display True False\n"


def test_missing_builtin(python):
    out = python("""
        import builtins, traceback
        saved = builtins.max
        del builtins.max
        try:
            import Brindle_Daroror
        except NameError as e:
            error = e
        # Restored first: traceback and linecache use max (on 3.13).
        builtins.max = saved
        print(error)
        assert ('init Brindle_Daroror', 'Brindle_Daroror') in [
            (f.name, f.filename) for f in traceback.extract_tb(error.__traceback__)]
        import Brindle_Daroror
        print(Brindle_Daroror.choose_random_couples([[1]]))
    """).stdout
    assert out == "name 'max' is not defined\n[1]\n"


def test_host_operations_need_no_import_time_binding(python):
    # A host that replaces its own module object after the import is honoured.
    python("""
        import sys, types, Brindle_Daroror as m
        fake = types.SimpleNamespace(choice=lambda g: 'picked')
        m.random = fake
        assert m.choose_random_couples([[1], [2]]) == ['picked', 'picked']
    """)
