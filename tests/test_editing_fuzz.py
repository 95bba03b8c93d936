"""The five file-editing functions against the plain-Python model of their
rules (tests/editing_model.py), over random file contents and random
markers, targets and blocks: same bytes on disk, same printed lines, same
errors, and nothing else left in the directory."""

from __future__ import annotations

import contextlib
import io
import os
import tempfile
import traceback
from pathlib import Path

import pytest
from hypothesis import HealthCheck, assume, event, given, settings
from hypothesis import strategies as st

import editing_model as model
from conftest import ENCODING, is_windows_device
from hostile import HOSTILE, StrSub
from registration_module import MODULE, reg

FUZZ = settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.too_slow])

WORDS = ["key", "a", "b", "function f", "g() { }", "{", "}", "{{", "}}", " ", "\t", "é", "€"]
ENDINGS = ["\n", "\r\n", "\r", ""]
# Mostly text with the markers and braces the rules look for; now and then
# bytes that do not decode.
TEXT = st.lists(
    st.tuples(st.lists(st.sampled_from(WORDS), max_size=3), st.sampled_from(ENDINGS)),
    min_size=1,
    max_size=8,
).map(lambda ls: "".join("".join(w) + e for w, e in ls).encode())
CONTENT = st.one_of(TEXT, TEXT, TEXT, TEXT, TEXT, st.binary(max_size=40))
NEEDLE = st.one_of(st.sampled_from(WORDS + [""]), st.text(alphabet="ak{} \t\n", max_size=4))
# Now and then a value of the wrong kind in place of a text.
TEXT_OR_NOT = st.one_of(NEEDLE, NEEDLE, NEEDLE, HOSTILE)


@st.composite
def page_and(draw, needles):
    """A file content and, mostly, a piece of one of its lines to look for."""
    content = draw(CONTENT)
    # The lines as text mode reads them: every line ending becomes "\n".
    text = content.decode(ENCODING, "replace").replace("\r\n", "\n").replace("\r", "\n")
    lines = text.splitlines(keepends=True)
    if lines and draw(st.integers(0, 3)):
        line = draw(st.sampled_from(lines))
        start = draw(st.integers(0, len(line)))
        needle = line[start : draw(st.integers(start, len(line)))]
    else:
        needle = draw(needles)
    return content, needle


BLOCK = st.one_of(st.sampled_from(["\nX\n", "X", "", "\n", "\r\n"]), st.text(max_size=6))
MARKERS = st.one_of(
    st.lists(NEEDLE, max_size=3),
    st.lists(NEEDLE, min_size=1, max_size=2),
    st.tuples(NEEDLE),
    NEEDLE,  # a str: its characters are the markers
    st.lists(st.one_of(NEEDLE, HOSTILE), max_size=3),
    HOSTILE,
)


def run(fn, *args):
    """(printed text, (error type, error text) or None) of fn(*args)."""
    out = io.StringIO()
    error = None
    with contextlib.redirect_stdout(out):
        try:
            result = fn(*args)
        except Exception as e:  # noqa: BLE001
            error = (type(e), str(e))
            entries = [entry.name for entry in traceback.extract_tb(e.__traceback__)]
            if fn.__module__ == MODULE:
                assert f"{MODULE}.{fn.__name__}" in entries
        else:
            assert result is None
    return out.getvalue(), error


def compare(name, content, *args, path_type=str, record=True):
    """Runs the module's function and the model on two copies of `content`."""
    with tempfile.TemporaryDirectory() as real, tempfile.TemporaryDirectory() as expected:
        outcomes = []
        for directory, fn in ((real, getattr(reg, name)), (expected, getattr(model, name))):
            path = Path(directory, "page.txt")
            path.write_bytes(content)
            shown = path_type(path) if path_type is not bytes else os.fsencode(path)
            printed, error = run(fn, shown, *args)
            outcomes.append(
                (
                    printed.replace(directory, "<dir>"),
                    error and (error[0], error[1].replace(directory, "<dir>")),
                    path.read_bytes(),
                    sorted(os.listdir(directory)),
                )
            )
        assert outcomes[0] == outcomes[1]
        printed, error, data, _ = outcomes[0]
        if record:
            event(
                "raised"
                if error
                else "printed"
                if printed
                else "unchanged"
                if data == content
                else "rewritten"
            )
        return outcomes[0]


@FUZZ
@given(page=page_and(TEXT_OR_NOT), path_type=st.sampled_from([str, bytes, Path]))
def test_delete_line_from_file(page, path_type):
    content, line = page
    compare("delete_line_from_file", content, line, path_type=path_type)


@pytest.mark.parametrize(
    "name", ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
)
@FUZZ
@given(
    page=page_and(TEXT_OR_NOT),
    code=st.one_of(BLOCK, BLOCK, BLOCK, HOSTILE),
    path_type=st.sampled_from([str, bytes, Path]),
)
def test_inserting_functions(name, page, code, path_type):
    content, target = page
    compare(name, content, code, target, path_type=path_type)


@FUZZ
@given(
    page=page_and(MARKERS),
    more=st.lists(NEEDLE, max_size=2),
    path_type=st.sampled_from([str, bytes, Path]),
)
def test_delete_blocks_from_file(page, more, path_type):
    content, markers = page
    if isinstance(markers, str) and more:
        markers = [markers, *more]
    compare("delete_blocks_from_file", content, markers, path_type=path_type)


def test_a_str_subclass_with_hostile_methods_is_an_ordinary_error():
    printed, error, data, _ = compare(
        "delete_line_from_file", b"key\nb\n", StrSub("key"), record=False
    )
    assert error is None and printed == "An error occurred: strip\n" and data == b"key\nb\n"


ARITY = {
    "delete_line_from_file": 1,
    "add_code_after_line": 2,
    "add_code_after_two_lines": 2,
    "add_code_after_three_lines": 2,
    "delete_blocks_from_file": 1,
}


@pytest.mark.parametrize("name", list(ARITY))
@FUZZ
@given(data=st.data())
def test_hostile_values_in_every_position(name, data):
    # The path too: a value that os.fspath refuses never reaches open().
    path = data.draw(st.one_of(st.none(), HOSTILE), label="path")
    # A device is no file: the model's scratch name and the module's fail differently.
    assume(not is_windows_device(path))
    args = [data.draw(st.one_of(NEEDLE, HOSTILE)) for _ in range(ARITY[name])]
    # A drawn text is a relative path: resolve it in an empty directory.
    with tempfile.TemporaryDirectory() as empty, contextlib.chdir(empty):
        outcome = run(getattr(reg, name), path, *args)
        assert outcome == run(getattr(model, name), path, *args)
        assert os.listdir(empty) == []


class _SharedLine(str):
    """A line whose containment test empties the list its file handed out."""

    def __contains__(self, item):
        _handed_out.clear()
        return True


_handed_out: list = []


class _HostFile:
    def readlines(self):
        _handed_out[:] = [_SharedLine("key\n")] + [_SharedLine(f"{i}\n") for i in range(5)]
        return _handed_out

    def close(self):
        pass


@pytest.mark.parametrize(
    "name,args",
    [
        ("delete_line_from_file", ("1",)),
        ("add_code_after_line", ("X", "key")),
        ("add_code_after_two_lines", ("X", "key")),
        ("add_code_after_three_lines", ("X", "key")),
        ("delete_blocks_from_file", (["key"],)),
    ],
)
def test_lines_changed_behind_the_functions_back(monkeypatch, tmp_path, name, args):
    # A host's own open() whose file keeps the list that readlines() returned
    # and changes it while the lines are examined.
    import builtins

    monkeypatch.setattr(builtins, "open", lambda *a, **k: _HostFile())
    printed, error = run(getattr(reg, name), tmp_path / "page.txt", *args)
    # The edit goes ahead on the lines as read; the rewrite then finds no file.
    if name == "delete_blocks_from_file":
        assert (printed, error[0]) == ("", FileNotFoundError)
    else:
        assert printed.startswith("An error occurred: [Errno 2]") and error is None
