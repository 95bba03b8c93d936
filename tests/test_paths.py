"""A path is a path: the file-editing functions take str, bytes and os.PathLike
paths only. Anything else, an int above all (which open() would take as a file
descriptor of the host and close), is a bad argument with the interpreter's
own text for it."""

from __future__ import annotations

import contextlib
import io
import os
from pathlib import Path

import pytest

from hostile import FspathRaises, FspathWrong
from registration_module import reg

# (function, the arguments after the path), each of which would change b"key\nb\n".
CALLS = [
    ("delete_line_from_file", ("b",)),
    ("add_code_after_line", ("X", "key")),
    ("add_code_after_two_lines", ("X", "key")),
    ("add_code_after_three_lines", ("X", "key")),
    ("delete_blocks_from_file", (["key"],)),
]
LINE_EDITING = [c for c in CALLS if c[0] != "delete_blocks_from_file"]


class PathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def fspath_error(value):
    try:
        os.fspath(value)
    except Exception as e:  # noqa: BLE001
        return type(e), str(e)
    raise AssertionError(f"os.fspath accepts {value!r}")


def call(name, path, args):
    """(printed, error) of the call."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        try:
            assert getattr(reg, name)(path, *args) is None
        except Exception as e:  # noqa: BLE001
            return out.getvalue(), (type(e), str(e))
    return out.getvalue(), None


@pytest.fixture
def page(tmp_path):
    path = tmp_path / "page.txt"
    path.write_bytes(b"key\nb\n")
    return path


@pytest.mark.parametrize("name,args", CALLS)
@pytest.mark.parametrize(
    "kind",
    [str, os.fsencode, Path, lambda p: PathLike(str(p)), lambda p: PathLike(os.fsencode(p))],
    ids=["str", "bytes", "Path", "PathLike-str", "PathLike-bytes"],
)
def test_paths_of_every_kind_are_edited(page, name, args, kind):
    printed, error = call(name, kind(page), args)
    assert (printed, error) == ("", None)
    assert page.read_bytes() != b"key\nb\n"


BAD_PATHS = [0, 1, 2, True, None, 1.5, ["page.txt"], FspathRaises("p"), FspathWrong("p")]


@pytest.mark.parametrize("name,args", LINE_EDITING)
@pytest.mark.parametrize("value", BAD_PATHS, ids=repr)
def test_line_editing_prints_the_fspath_error(name, args, value):
    kind, text = fspath_error(value)
    printed, error = call(name, value, args)
    assert (printed, error) == (f"An error occurred: {text}\n", None)


@pytest.mark.parametrize("value", BAD_PATHS, ids=repr)
def test_block_removal_raises_the_fspath_error(value):
    assert call("delete_blocks_from_file", value, (["key"],)) == ("", fspath_error(value))


def test_int_message_is_the_interpreters():
    assert fspath_error(1) == (TypeError, "expected str, bytes or os.PathLike object, not int")


@pytest.mark.parametrize("name,args", CALLS)
def test_a_descriptor_is_neither_used_nor_closed(page, name, args):
    fd = os.open(page, os.O_RDWR)
    try:
        call(name, fd, args)
        os.fstat(fd)  # still open
        assert os.lseek(fd, 0, os.SEEK_CUR) == 0
    finally:
        os.close(fd)
    assert page.read_bytes() == b"key\nb\n"


def test_standard_streams_survive(python, tmp_path):
    # 0 would block reading standard input; 1 and 2 would close the streams.
    proc = python(f"""
        import sys, tempfile
        sys._MEIPASS = {str(tmp_path)!r}
        import Add_strategy_Brindle_Daroror as m
        for fd in (0, 1, 2):
            m.add_code_after_line(fd, "X", "key")
            m.delete_line_from_file(fd, "b")
        try:
            m.delete_blocks_from_file(1, ["key"])
        except TypeError as e:
            print("raised", e)
        print("still here", file=sys.stderr)
    """)
    text = "expected str, bytes or os.PathLike object, not int"
    assert proc.stdout.splitlines()[1:] == [f"An error occurred: {text}"] * 6 + [f"raised {text}"]
    assert proc.stderr.endswith("still here\n")
