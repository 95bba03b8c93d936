"""The five file-editing functions of Add_strategy_Brindle_Daroror, in process.

Files are written and compared byte for byte. A rewritten file gets the
platform's line separator, so expectations are written with "\\n" and
translated by `rewritten`.
"""

import builtins
import contextlib
import errno
import importlib
import inspect
import os
import stat
import subprocess
import sys
import threading
import time
import traceback

import pytest

from conftest import ENCODING, UNDECODABLE, native

MODULE = "Add_strategy_Brindle_Daroror"
NL = os.linesep.encode()


def untouched(before, after):
    # A rewrite replaces the file, so a new inode shows it even within one
    # tick of the clock.
    return (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


def rewritten(data: bytes) -> bytes:
    return data.replace(b"\n", NL)


@pytest.fixture(scope="module")
def reg(tmp_path_factory):
    """The module, imported with an empty host directory so that the import
    touches no page next to the installed module."""
    sys._MEIPASS = str(tmp_path_factory.mktemp("no-host"))
    try:
        return importlib.import_module(MODULE)
    finally:
        del sys._MEIPASS


@pytest.fixture
def page(tmp_path):
    """Writes `data` to a fresh file and returns its path."""

    def write(data: bytes, name="page.txt"):
        path = tmp_path / name
        path.write_bytes(data)
        return path

    return write


def error_text(fn, *args):
    """str() of the error the interpreter raises for fn(*args)."""
    try:
        fn(*args)
    except Exception as e:  # noqa: BLE001
        return str(e)
    pytest.skip(f"{fn} raises nothing here")


def write_error_text(value):
    """What a text file opened for writing says to `value`."""
    with open(os.devnull, "w") as f:
        return error_text(f.write, value)


# (content, code_to_add, target_line, result or None for untouched)
AFTER_LINE = [
    pytest.param(b"a\nkey\nb\n", "\nX\n", "key", b"a\nkey\nX\nb\n", id="example"),
    pytest.param(b"a\nkey", "\nX", "key", b"a\nkey\nX", id="target-last-no-newline"),
    pytest.param(b"a\nkey\n", "X", "key", b"a\nkeyX", id="block-takes-the-newline"),
    pytest.param(b"a\nxkeyx\nb\n", "!", "key", b"a\nxkeyx!b\n", id="substring"),
    pytest.param(
        b"key 1\nkey 2\nkey 3\n", "\nX\n", "key", b"key 1\nX\nkey 2\nkey 3\n", id="first-of-three"
    ),
    pytest.param(b"a\nb\n", "\nX\n", "", b"a\nX\nb\n", id="empty-target"),
    pytest.param(b"a\r\nkey\r\nb\r\n", "\nX\n", "key", b"a\nkey\nX\nb\n", id="crlf-changed"),
    pytest.param(b"a\rkey\rb", "\nX\n", "key", b"a\nkey\nX\nb", id="cr-changed"),
    pytest.param(b"a\nKey\n", "X", "key", None, id="case-sensitive"),
    pytest.param(b"a\r\nb\r\n", "X", "key", None, id="crlf-untouched"),
    pytest.param(b"", "X", "key", None, id="empty-file"),
]

AFTER_TWO_LINES = [
    pytest.param(b"a\nkey\nb\nc\n", "X\n", "key", b"a\nkey\nb\nX\nc\n", id="example"),
    pytest.param(b"a\nkey\n", "X\n", "key", b"a\nkey\nX\n", id="target-last"),
    pytest.param(b"a\nkey", "X", "key", b"a\nkeyX", id="target-last-no-newline"),
    pytest.param(b"key\nb", "X", "key", b"key\nbX", id="next-line-no-newline"),
    pytest.param(
        b"key\nkey\nkey\nz\n", "X\n", "key", b"key\nkey\nX\nkey\nz\n", id="next-line-also-matches"
    ),
    pytest.param(b"a\nb\n", "X\n", "", b"a\nb\nX\n", id="empty-target"),
    pytest.param(b"key\r\nb\r\nc\r\n", "X\n", "key", b"key\nb\nX\nc\n", id="crlf-changed"),
    pytest.param(b"a\r\nb\r\n", "X", "key", None, id="crlf-untouched"),
    pytest.param(b"", "X", "", None, id="empty-file"),
]

AFTER_THREE_LINES = [
    pytest.param(b"key\nb\n", "X", "key", b"key\nb\nX\n", id="example"),
    pytest.param(b"key\n1\n2\n3\n4\n", "X", "key", b"key\n1\n2\n3\nX\n4\n", id="three-following"),
    pytest.param(b"a\nkey", "X", "key", b"a\nkeyX\n", id="target-last-no-newline"),
    pytest.param(
        b"key\nkey\nkey\nkey\nkey\n",
        "X",
        "key",
        b"key\nkey\nkey\nkey\nX\nkey\n",
        id="following-not-searched",
    ),
    pytest.param(b"a\nb\n", "X\n", "", b"a\nb\nX\n\n", id="empty-target-block-newline"),
    pytest.param(b"key\r\n1\r\n", "X", "key", b"key\n1\nX\n", id="crlf-changed"),
    pytest.param(b"a\r\n", "X", "key", None, id="crlf-untouched"),
    pytest.param(b"", "X", "key", None, id="empty-file"),
]

INSERTING = [
    ("add_code_after_line", AFTER_LINE),
    ("add_code_after_two_lines", AFTER_TWO_LINES),
    ("add_code_after_three_lines", AFTER_THREE_LINES),
]


@pytest.mark.parametrize(
    "name, content, code, target, result",
    [
        pytest.param(name, *case.values, id=f"{name}-{case.id}")
        for name, cases in INSERTING
        for case in cases
    ],
)
def test_inserting(reg, page, capsys, name, content, code, target, result):
    path = page(content)
    before = os.stat(path)
    assert getattr(reg, name)(str(path), code, target) is None
    out = capsys.readouterr().out
    if result is None:
        assert path.read_bytes() == content
        assert untouched(before, os.stat(path))
        assert out == f"Target line '{target}' not found in file. Code not added.\n"
    else:
        assert path.read_bytes() == rewritten(result)
        assert out == ""


@pytest.mark.parametrize(
    "content, line_to_delete, result",
    [
        pytest.param(
            b"foo\n\tfoo  \nfood\nbar\nfoo", "  foo ", b"food\nbar\n", id="stripped-alike"
        ),
        pytest.param(b"a\n\n  \nb\n\t\n", "", b"a\nb\n", id="empty-removes-blank-lines"),
        pytest.param(b"a\n\n  \nb\n", " \t", b"a\nb\n", id="white-space-removes-blank-lines"),
        pytest.param(b"x\r\nfoo\r\ny\r\n", "foo", b"x\ny\n", id="crlf-changed"),
        pytest.param(b"foo\nfoo\n", "foo", b"", id="everything"),
        pytest.param(b"x\r\nfood\r\n", "foo", None, id="crlf-untouched"),
        pytest.param(b"", "foo", None, id="empty-file"),
    ],
)
def test_delete_line(reg, page, capsys, content, line_to_delete, result):
    path = page(content)
    before = os.stat(path)
    assert reg.delete_line_from_file(str(path), line_to_delete) is None
    if result is None:
        assert path.read_bytes() == content
        assert untouched(before, os.stat(path))
    else:
        assert path.read_bytes() == rewritten(result)
    assert capsys.readouterr().out == ""


EXAMPLE_JS = b"a\nfunction f() {\n  if (x) {\n  }\n}\nb\n"


@pytest.mark.parametrize(
    "content, markers, result",
    [
        pytest.param(EXAMPLE_JS, ["function f"], b"a\nb\n", id="example"),
        pytest.param(b"a\ng() { }\nb\n", ["g()"], b"a\nb\n", id="one-line-block"),
        pytest.param(b"g()\n{\nx\n}\nb\n", ["g()"], b"{\nx\n}\nb\n", id="brace-not-on-marker-line"),
        pytest.param(
            b"f() {\n}\nkeep\ng() {\n}\nend\n", ["f()", "g()"], b"keep\nend\n", id="two-blocks"
        ),
        pytest.param(b"f() {\n  x\n  }} y\nz\n", ["f()"], b"z\n", id="closes-more-than-opens"),
        pytest.param(
            b"function f() {\n  function g() {\n  }\nx\n}\ny\n",
            ["function"],
            b"x\n}\ny\n",
            id="marker-inside-block-restarts",
        ),
        pytest.param(b"a\nf() {\n  {\nb\n", ["f()"], b"a\n", id="open-to-end-of-file"),
        pytest.param(b"a\nf() g() {\n}\nb\n", ["f()", "g()"], b"a\nb\n", id="two-markers-one-line"),
        pytest.param(
            b"s = '{';\nf() {\n}\n", ["f()"], b"s = '{';\n", id="braces-outside-block-ignored"
        ),
        pytest.param(b"ab {\n}\nc\n", "b", b"c\n", id="string-is-its-characters"),
        pytest.param(b"a\r\nf() {\r\n}\r\n", ["f()"], b"a\n", id="crlf"),
        pytest.param(b"a\r\nb\r\n", [], b"a\nb\n", id="no-markers-still-rewritten"),
        pytest.param(b"", ["f"], b"", id="empty-file"),
    ],
)
def test_delete_blocks(reg, page, capsys, content, markers, result):
    path = page(content)
    assert reg.delete_blocks_from_file(str(path), markers) is None
    assert path.read_bytes() == rewritten(result)
    assert capsys.readouterr().out == ""


def test_delete_blocks_iterates_markers_per_line(reg, page):
    # A one-shot iterator is used up on the first line.
    path = page(b"x\nf() {\n}\n")
    reg.delete_blocks_from_file(str(path), iter(["f()"]))
    assert path.read_bytes() == rewritten(b"x\nf() {\n}\n")


# One call per line-editing function that would change `b"key\nb\nc\nd\n"`.
def line_editing_calls(path):
    return [
        ("delete_line_from_file", (path, "key")),
        ("add_code_after_line", (path, "X", "key")),
        ("add_code_after_two_lines", (path, "X", "key")),
        ("add_code_after_three_lines", (path, "X", "key")),
    ]


LINE_EDITING = [name for name, _ in line_editing_calls("p")]


def call_line_editing(reg, name, path):
    return getattr(reg, name)(*dict(line_editing_calls(path))[name])


def test_text_in_the_default_encoding_is_kept(reg, page):
    # One byte a letter in cp1252, where UTF-8 rejects "caf\xe9"; two here.
    path = page("café\nkey\n€\n".encode(ENCODING))
    reg.add_code_after_line(str(path), "\nnaïve\n", "key")
    assert path.read_bytes() == native("café\nkey\nnaïve\n€\n".encode(ENCODING))


@pytest.mark.parametrize("path_type", [str, bytes, os.PathLike])
def test_path_kinds(reg, page, path_type):
    path = page(b"a\nkey\nb\n")
    arg = {str: str(path), bytes: os.fsencode(path), os.PathLike: path}[path_type]
    reg.add_code_after_line(arg, "\nX\n", "key")
    reg.delete_line_from_file(arg, "a")
    reg.delete_blocks_from_file(arg, ["b"])
    assert path.read_bytes() == rewritten(b"key\nX\n")


class TestErrors:
    @pytest.fixture
    def cases(self, tmp_path):
        """(path, the interpreter's text for its error, content to keep or None)"""
        missing = tmp_path / "missing.txt"
        undecodable = tmp_path / "undecodable.txt"
        undecodable.write_bytes(b"key\n" + UNDECODABLE + b"\n")
        return {
            "missing": (str(missing), error_text(open, str(missing)), None),
            "directory": (str(tmp_path), error_text(open, str(tmp_path)), None),
            "undecodable": (
                str(undecodable),
                error_text(lambda: open(undecodable).readlines()),
                undecodable.read_bytes(),
            ),
            "int": (7, error_text(os.fspath, 7), None),
            "none": (None, error_text(os.fspath, None), None),
        }

    @pytest.mark.parametrize("kind", ["missing", "directory", "undecodable", "int", "none"])
    @pytest.mark.parametrize("name", LINE_EDITING)
    def test_printed_by_line_editing(self, reg, capsys, cases, kind, name):
        path, text, content = cases[kind]
        assert call_line_editing(reg, name, path) is None
        assert capsys.readouterr().out == f"An error occurred: {text}\n"
        if content is not None:
            assert open(path, "rb").read() == content

    @pytest.mark.parametrize("kind", ["missing", "directory", "undecodable", "int", "none"])
    def test_raised_by_delete_blocks(self, reg, capsys, cases, kind):
        path, text, content = cases[kind]
        with pytest.raises(Exception) as info:
            reg.delete_blocks_from_file(path, ["key"])
        assert str(info.value) == text
        entry = traceback.extract_tb(info.value.__traceback__)[1]
        assert (entry.name, entry.filename) == (f"{MODULE}.delete_blocks_from_file", MODULE)
        assert capsys.readouterr().out == ""

    @pytest.mark.parametrize(
        "name, args, text",
        [
            ("add_code_after_line", ("X", 5), error_text(lambda: 5 in "key")),
            ("add_code_after_two_lines", ("X", 5), error_text(lambda: 5 in "key")),
            ("add_code_after_three_lines", (5, "key"), error_text(lambda: 5 + "\n")),
            ("delete_line_from_file", (5,), error_text(lambda: (5).strip())),
            # Only the write itself meets a block that is not text.
            ("add_code_after_line", (5, "key"), write_error_text(5)),
            ("add_code_after_two_lines", (b"X", "key"), write_error_text(b"X")),
        ],
    )
    def test_non_text_argument(self, reg, page, capsys, name, args, text):
        content = b"key\nb\nc\nd\n"
        path = page(content)
        assert getattr(reg, name)(str(path), *args) is None
        assert capsys.readouterr().out == f"An error occurred: {text}\n"
        assert path.read_bytes() == content
        assert os.listdir(path.parent) == [path.name]

    def test_non_text_marker_raises(self, reg, page):
        content = b"key\n"
        path = page(content)
        with pytest.raises(
            TypeError, match=r"'in <string>' requires string as left operand, not int"
        ):
            reg.delete_blocks_from_file(str(path), ["x", 5])
        assert path.read_bytes() == content

    def test_empty_file_takes_any_argument(self, reg, page, capsys):
        path = page(b"")
        reg.delete_line_from_file(str(path), 5)
        reg.add_code_after_line(str(path), "X", 5)
        assert capsys.readouterr().out == "Target line '5' not found in file. Code not added.\n"

    @pytest.mark.parametrize("name", LINE_EDITING)
    def test_int_path_is_not_a_descriptor(self, reg, capsys, name):
        # open() would take the int as a descriptor of this process and close it.
        r, w = os.pipe()
        try:
            assert call_line_editing(reg, name, r) is None
            os.fstat(r)
            with pytest.raises(TypeError):
                reg.delete_blocks_from_file(w, ["x"])
            os.fstat(w)
        finally:
            os.close(r)
            os.close(w)
        assert capsys.readouterr().out == (
            "An error occurred: expected str, bytes or os.PathLike object, not int\n"
        )

    @pytest.mark.parametrize(
        "make, shown",
        [
            (lambda: ValueError("boom"), "boom"),
            (lambda: OSError(errno.EIO, "device gone"), f"[Errno {errno.EIO}] device gone"),
            # Without a text of their own, errors show their type.
            (MemoryError, "MemoryError"),
            (lambda: ValueError(""), "ValueError"),
            (KeyboardInterrupt, None),
            (lambda: SystemExit(3), None),
        ],
    )
    @pytest.mark.parametrize("name", LINE_EDITING)
    def test_only_ordinary_errors_caught(self, reg, capsys, name, make, shown):
        raised = make()

        class Path:
            def __fspath__(self):
                raise raised

        if shown is not None:
            assert call_line_editing(reg, name, Path()) is None
            assert capsys.readouterr().out == f"An error occurred: {shown}\n"
        else:
            with pytest.raises(type(raised)) as info:
                call_line_editing(reg, name, Path())
            assert info.value is raised
            entry = traceback.extract_tb(info.value.__traceback__)[-2]
            assert (entry.name, entry.filename) == (f"{MODULE}.{name}", MODULE)
            assert capsys.readouterr().out == ""

    @pytest.mark.parametrize("failing", ["print", "str"])
    @pytest.mark.parametrize("name", LINE_EDITING)
    def test_failed_report_keeps_the_error_as_context(self, reg, monkeypatch, name, failing):
        # As in an except block: the report runs while the error is handled.
        class Unprintable(ValueError):
            def __str__(self):
                if failing == "str":
                    raise LookupError("no text")
                return "boom"

        raised = Unprintable()

        class Path:
            def __fspath__(self):
                raise raised

        handled = []

        def failing_print(*args, **kwargs):
            handled.append(sys.exception())
            raise LookupError("no output")

        monkeypatch.setattr(builtins, "print", failing_print)
        outer = RuntimeError("handled by the caller")
        try:
            raise outer
        except RuntimeError:
            with pytest.raises(LookupError) as info:
                call_line_editing(reg, name, Path())
            assert sys.exception() is outer
        monkeypatch.undo()
        assert info.value.__context__ is raised
        assert handled == ([raised] if failing == "print" else [])
        entry = traceback.extract_tb(info.value.__traceback__)[-2]
        assert (entry.name, entry.filename) == (f"{MODULE}.{name}", MODULE)


def make_fifo(path):
    os.mkfifo(path)


def make_device(path):
    # A node with the numbers of the null device, in the test's own folder.
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    except PermissionError:
        pytest.skip("making a device node needs root")


def make_link_to_device(path):
    make_device(path.with_name("device"))
    path.symlink_to(path.with_name("device"))


SPECIAL_KINDS = ["fifo", "device", "link"]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="POSIX special files")
class TestSpecialFiles:
    """Only regular files are edited: anything else is refused, never replaced
    or truncated, and a FIFO without a writer does not hang the call."""

    @pytest.fixture
    def special(self, tmp_path):
        done = threading.Event()

        def unblock(path):
            # Should an open block, the other end opened now and then lets it
            # go on, so the test fails instead of hanging.
            while not done.wait(2):
                for flags in (os.O_RDONLY | os.O_NONBLOCK, os.O_WRONLY | os.O_NONBLOCK):
                    with contextlib.suppress(OSError):
                        os.close(os.open(path, flags))

        def make(kind):
            path = tmp_path / "special"
            {"fifo": make_fifo, "device": make_device, "link": make_link_to_device}[kind](path)
            if kind == "fifo":
                threading.Thread(target=unblock, args=(path,), daemon=True).start()
            return path

        yield make
        done.set()

    @pytest.mark.parametrize("kind", SPECIAL_KINDS)
    @pytest.mark.parametrize("name", LINE_EDITING)
    def test_refused_by_line_editing(self, reg, capsys, special, kind, name):
        path = special(kind)
        before = os.lstat(path)
        assert call_line_editing(reg, name, str(path)) is None
        shown = f"[Errno {errno.EINVAL}] Not a regular file: {str(path)!r}"
        assert capsys.readouterr().out == f"An error occurred: {shown}\n"
        assert untouched_node(before, os.lstat(path))

    @pytest.mark.parametrize("kind", SPECIAL_KINDS)
    def test_refused_by_delete_blocks(self, reg, special, kind):
        path = special(kind)
        before = os.lstat(path)
        with pytest.raises(OSError) as info:
            reg.delete_blocks_from_file(str(path), [])
        assert (info.value.errno, info.value.filename) == (errno.EINVAL, str(path))
        assert info.value.strerror == "Not a regular file"
        assert untouched_node(before, os.lstat(path))
        assert sorted(os.listdir(path.parent)) == sorted(
            ["special", "device"] if kind == "link" else ["special"]
        )


def untouched_node(before, after):
    return (after.st_ino, after.st_mode, after.st_rdev) == (
        before.st_ino,
        before.st_mode,
        before.st_rdev,
    )


@pytest.mark.parametrize(
    "name", ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
)
def test_print_is_looked_up_before_the_message_is_made(reg, page, monkeypatch, name):
    # print(f"Target line '{t}' ...") fetches print first: with print gone, the
    # target's __format__ never runs.
    formatted = []

    class Target(str):
        def __format__(self, spec):
            formatted.append(spec)
            return str.__format__(self, spec)

    path = page(b"a\nb\n")
    monkeypatch.delattr(builtins, "print")
    with pytest.raises(AttributeError, match="print"):
        getattr(reg, name)(path, "code", Target("missing"))
    monkeypatch.undo()
    assert formatted == []
    getattr(reg, name)(path, "code", Target("missing"))
    assert formatted == [""]


class TestRewrite:
    """Only whole files: the new content replaces the old one in one step."""

    def test_no_temporary_file_left(self, reg, page):
        path = page(b"key\nb\nc\nd\n")
        for name in LINE_EDITING:
            call_line_editing(reg, name, str(path))
        reg.delete_blocks_from_file(str(path), [])
        assert os.listdir(path.parent) == [path.name]

    def test_a_reader_holding_the_file_for_a_moment_does_not_stop_it(self, reg, page):
        # Windows refuses to replace an open file: the rewrite waits it out.
        path = page(b"key\nb\n")
        reader = open(path, "rb")  # closed by the timer
        timer = threading.Timer(0.05, reader.close)
        timer.start()
        try:
            reg.add_code_after_line(str(path), "X", "key")
        finally:
            timer.join()
        assert path.read_bytes() == rewritten(b"keyXb\n")
        assert os.listdir(path.parent) == [path.name]

    @pytest.mark.parametrize("refusals", [1, 3, 1000])
    def test_replace_refused(self, reg, page, capsys, monkeypatch, refusals):
        path = page(b"key\nb\n")
        real_replace, calls = os.replace, []

        def replace(src, dst):
            calls.append(dst)
            if len(calls) <= refusals:
                raise PermissionError(errno.EACCES, "held by another program", dst)
            return real_replace(src, dst)

        monkeypatch.setattr(os, "replace", replace)
        reg.add_code_after_line(str(path), "X", "key")
        monkeypatch.undo()
        if refusals < 1000:
            assert capsys.readouterr().out == ""
            assert path.read_bytes() == rewritten(b"keyXb\n")
        else:  # given up after a few attempts, with the last refusal
            assert 2 < len(calls) < 20
            assert capsys.readouterr().out == (
                f"An error occurred: [Errno {errno.EACCES}] held by another program: {os.path.realpath(path)!r}\n"
            )
            assert path.read_bytes() == b"key\nb\n"
        assert os.listdir(path.parent) == [path.name]

    def test_other_replace_errors_are_not_retried(self, reg, page, capsys, monkeypatch):
        path = page(b"key\nb\n")
        calls = []

        def replace(src, dst):
            calls.append(dst)
            raise FileNotFoundError(errno.ENOENT, "gone", dst)

        monkeypatch.setattr(os, "replace", replace)
        reg.add_code_after_line(str(path), "X", "key")
        monkeypatch.undo()
        assert len(calls) == 1
        assert (
            capsys.readouterr().out
            == f"An error occurred: [Errno {errno.ENOENT}] gone: {os.path.realpath(path)!r}\n"
        )
        assert os.listdir(path.parent) == [path.name]

    @pytest.mark.skipif(os.name != "posix", reason="POSIX permission bits")
    def test_permission_bits_kept(self, reg, page):
        path = page(b"key\nb\n")
        os.chmod(path, 0o640)
        reg.add_code_after_line(str(path), "X", "key")
        assert path.read_bytes() == b"keyXb\n"
        assert stat.S_IMODE(os.stat(path).st_mode) == 0o640

    @pytest.mark.skipif(
        not hasattr(os, "symlink") or os.name != "posix",
        reason="symlinks (on Windows only with a privilege)",
    )
    def test_symlink_stays_a_link(self, reg, page, tmp_path):
        target = page(b"key\nb\n", name="real.txt")
        (tmp_path / "sub").mkdir()
        link = tmp_path / "sub" / "link.txt"
        link.symlink_to(target)
        reg.add_code_after_line(str(link), "X", "key")
        reg.delete_blocks_from_file(str(link), ["no such marker"])
        assert link.is_symlink() and os.readlink(link) == str(target)
        assert target.read_bytes() == rewritten(b"keyXb\n")
        assert sorted(os.listdir(tmp_path)) == ["real.txt", "sub"]
        assert os.listdir(tmp_path / "sub") == ["link.txt"]

    def test_existing_file_is_never_taken_as_temporary(self, reg, page, capsys, monkeypatch):
        # With the random part pinned, every candidate name is already taken.
        path = page(b"key\n")
        monkeypatch.setattr(os, "urandom", lambda n: b"\0" * n)
        taken = path.parent / f".{path.name}.{'00' * 6}.tmp"
        taken.write_bytes(b"someone else's")
        reg.add_code_after_line(str(path), "X", "key")
        monkeypatch.undo()
        # The error names the file the caller asked for, never a temporary
        # (as a repr, whose backslashes are doubled on Windows).
        shown = error_text(open, str(taken), "x").replace(repr(str(taken)), repr(str(path)))
        assert capsys.readouterr().out == f"An error occurred: {shown}\n"
        assert taken.read_bytes() == b"someone else's"
        assert path.read_bytes() == b"key\n"
        assert sorted(os.listdir(path.parent)) == sorted([path.name, taken.name])

    def test_failure_of_the_replace_keeps_original(self, reg, page, capsys, monkeypatch):
        content = b"key\nb\n"
        path = page(content)

        def refuse(src, dst):
            raise PermissionError(errno.EACCES, "refused", dst)

        monkeypatch.setattr(os, "replace", refuse)
        reg.add_code_after_line(str(path), "X", "key")
        with pytest.raises(PermissionError):
            reg.delete_blocks_from_file(str(path), [])
        monkeypatch.undo()
        assert capsys.readouterr().out.startswith("An error occurred: [Errno 13] refused")
        assert path.read_bytes() == content
        assert os.listdir(path.parent) == [path.name]


# Each edit of `EDITED` and the content it leaves.
EDITED = b"key\nb\nc\nd\n"
EDITS = [
    pytest.param("delete_line_from_file", ("key",), b"b\nc\nd\n", id="delete_line"),
    pytest.param("add_code_after_line", ("X", "key"), b"keyXb\nc\nd\n", id="after_line"),
    pytest.param("add_code_after_two_lines", ("X", "key"), b"key\nb\nXc\nd\n", id="after_two"),
    pytest.param(
        "add_code_after_three_lines", ("X", "key"), b"key\nb\nc\nd\nX\n", id="after_three"
    ),
    pytest.param("delete_blocks_from_file", (["c"],), b"key\nb\nd\n", id="delete_blocks"),
]


def refuse_temporary_files(monkeypatch):
    """Creating a file beside the edited one fails for lack of permission."""
    real = os.open

    def refusing(path, flags, *args, **kwargs):
        if os.fsdecode(path).endswith(".tmp"):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
        return real(path, flags, *args, **kwargs)

    monkeypatch.setattr(os, "open", refusing)


class TestInPlace:
    """Where no file can be created beside it, the file itself is rewritten."""

    @pytest.mark.parametrize("name, args, result", EDITS)
    def test_edited_in_place(self, reg, page, capsys, monkeypatch, name, args, result):
        path = page(EDITED)
        link = path.with_name("link.txt")
        os.link(path, link)
        before = os.stat(path)
        refuse_temporary_files(monkeypatch)
        assert getattr(reg, name)(str(path), *args) is None
        monkeypatch.undo()
        assert capsys.readouterr().out == ""
        assert path.read_bytes() == link.read_bytes() == rewritten(result)
        assert os.stat(path).st_ino == before.st_ino
        assert sorted(os.listdir(path.parent)) == ["link.txt", "page.txt"]


class TestTemporaryNameNeverShown:
    """An error met with the temporary file names the file being edited."""

    @pytest.mark.parametrize(
        "failing, error",
        [
            ("chmod", lambda temp, *rest: OSError(errno.EPERM, os.strerror(errno.EPERM), temp)),
            (
                "replace",
                lambda temp, target: OSError(
                    errno.EXDEV, os.strerror(errno.EXDEV), temp, None, target
                ),
            ),
        ],
    )
    def test_error_names_the_file(self, reg, page, capsys, monkeypatch, failing, error):
        path = page(EDITED)

        def fail(*args, **kwargs):
            raise error(*args)

        monkeypatch.setattr(os, failing, fail)
        reg.add_code_after_line(str(path), "X", "key")
        with pytest.raises(OSError) as info:
            reg.delete_blocks_from_file(str(path), ["c"])
        monkeypatch.undo()
        shown = error(str(path), str(path))
        del shown.filename2
        assert capsys.readouterr().out == f"An error occurred: {shown}\n"
        assert (info.value.filename, info.value.filename2) == (str(path), None)
        assert str(info.value) == str(shown)
        assert path.read_bytes() == EDITED
        assert os.listdir(path.parent) == [path.name]


class TestBinding:
    @pytest.mark.parametrize(
        "call, message",
        [
            (
                lambda m: m.delete_line_from_file("p"),
                "delete_line_from_file() takes exactly 2 positional arguments (1 given)",
            ),
            (
                lambda m: m.add_code_after_line("p", "c", "t", "x"),
                "add_code_after_line() takes exactly 3 positional arguments (4 given)",
            ),
            (
                lambda m: m.add_code_after_two_lines("p", target_line="t"),
                "add_code_after_two_lines() takes exactly 3 positional arguments (1 given)",
            ),
            (
                lambda m: m.add_code_after_three_lines("p", "c", "t", code_to_add="c"),
                "add_code_after_three_lines() got multiple values for keyword argument 'code_to_add'",
            ),
            (
                lambda m: m.delete_blocks_from_file("p", [], mode=1),
                "delete_blocks_from_file() got an unexpected keyword argument 'mode'",
            ),
            (
                lambda m: m.delete_blocks_from_file(markers=[], file_path="p"),
                "delete_blocks_from_file() takes exactly 2 positional arguments (1 given)",
            ),
        ],
    )
    def test_messages(self, reg, capsys, call, message):
        with pytest.raises(TypeError) as info:
            call(reg)
        assert str(info.value) == message
        entry = traceback.extract_tb(info.value.__traceback__)[-1]
        assert (entry.name, entry.filename) == (f"{MODULE}.{message.split('(')[0]}", MODULE)
        assert capsys.readouterr().out == ""

    def test_keywords_in_any_order(self, reg, page):
        path = page(b"a\nkey\nb\n")
        reg.add_code_after_line(target_line="key", file_path=str(path), code_to_add="!")
        reg.delete_line_from_file(str(path), line_to_delete="a")
        assert path.read_bytes() == rewritten(b"key!b\n")

    @pytest.mark.parametrize(
        "name, params, has_doc",
        [
            ("delete_line_from_file", ["file_path", "line_to_delete"], False),
            ("add_code_after_line", ["file_path", "code_to_add", "target_line"], False),
            ("add_code_after_two_lines", ["file_path", "code_to_add", "target_line"], False),
            ("add_code_after_three_lines", ["file_path", "code_to_add", "target_line"], True),
            ("delete_blocks_from_file", ["file_path", "start_markers"], True),
        ],
    )
    def test_introspection(self, reg, name, params, has_doc):
        fn = getattr(reg, name)
        assert (fn.__name__, fn.__qualname__, fn.__module__) == (name, name, MODULE)
        parameters = inspect.signature(fn).parameters.values()
        assert [p.name for p in parameters] == params
        assert all(p.kind is p.POSITIONAL_OR_KEYWORD and p.default is p.empty for p in parameters)
        assert (fn.__doc__ is not None) == has_doc

    def test_docstrings(self, reg):
        assert reg.add_code_after_three_lines.__doc__ == "\n".join(
            [
                "",
                "    Add a block of code after three lines following the target line in a file.",
                "",
                "    :param file_path: Path to the file to modify.",
                "    :param code_to_add: The block of code to insert.",
                "    :param target_line: The target line to locate in the file.",
                "    ",
            ]
        )
        assert reg.delete_blocks_from_file.__doc__ == "\n".join(
            [
                "",
                "    Removes all blocks of code in a file starting with any marker in start_markers "
                "until the next closing brace.",
                "    ",
                "    :param file_path: Path to the JavaScript file.",
                "    :param start_markers: List of start markers that signify the beginning of a "
                "block to remove.",
                "    ",
            ]
        )


def swapping_at_the_rewrite(monkeypatch, swap):
    """Runs `swap()` once the file has been read, as the rewrite begins: the
    rewrite's first open() is its check that the file may be written."""
    real_open = builtins.open

    def opening(file, mode="r", *args, **kwargs):
        if "a" in mode:
            monkeypatch.setattr(builtins, "open", real_open)
            swap()
        return real_open(file, mode, *args, **kwargs)

    monkeypatch.setattr(builtins, "open", opening)


class TestSwappedDuringTheEdit:
    """A file that is not the one read by the time it would be replaced is
    left alone: nothing is written, and the error says why."""

    def refused(self, path):
        return f"[Errno {errno.EBUSY}] File replaced by another program while being edited: {str(path)!r}"

    @pytest.mark.parametrize("in_place", [False, True], ids=["replacing", "in-place"])
    @pytest.mark.parametrize("name, args, result", EDITS)
    def test_replaced_by_another_program(
        self, reg, page, capsys, monkeypatch, name, args, result, in_place
    ):
        path = page(EDITED)
        theirs = b"another program's version\n"

        def replace():
            other = path.with_name("theirs")
            other.write_bytes(theirs)
            os.replace(other, path)

        if in_place:
            refuse_temporary_files(monkeypatch)
        swapping_at_the_rewrite(monkeypatch, replace)
        if name == "delete_blocks_from_file":
            with pytest.raises(OSError) as info:
                getattr(reg, name)(str(path), *args)
            assert str(info.value) == self.refused(path)
        else:
            assert getattr(reg, name)(str(path), *args) is None
            assert capsys.readouterr().out == f"An error occurred: {self.refused(path)}\n"
        monkeypatch.undo()
        assert path.read_bytes() == theirs
        assert os.listdir(path.parent) == [path.name]

    @pytest.mark.skipif(
        not hasattr(os, "symlink") or os.name != "posix",
        reason="symlinks (on Windows only with a privilege)",
    )
    @pytest.mark.parametrize("in_place", [False, True], ids=["replacing", "in-place"])
    def test_link_pointed_elsewhere(self, reg, page, capsys, monkeypatch, in_place):
        named = page(EDITED, name="named.txt")
        other = page(b"key\nnever named by the caller\n", name="other.txt")
        link = named.with_name("link.txt")
        link.symlink_to(named)

        def repoint():
            link.unlink()
            link.symlink_to(other)

        if in_place:
            refuse_temporary_files(monkeypatch)
        swapping_at_the_rewrite(monkeypatch, repoint)
        reg.add_code_after_line(str(link), "X", "key")
        monkeypatch.undo()
        assert capsys.readouterr().out == f"An error occurred: {self.refused(link)}\n"
        assert named.read_bytes() == EDITED
        assert other.read_bytes() == b"key\nnever named by the caller\n"
        assert sorted(os.listdir(named.parent)) == ["link.txt", "named.txt", "other.txt"]


# Every name a file system takes, up to 255 bytes, multi-byte letters too.
LONG_NAMES = [
    pytest.param("n" * 237, id="237"),
    pytest.param("n" * 238, id="238"),
    pytest.param("n" * 250 + ".html", id="255"),
    pytest.param("é" * 127, id="254-in-two-byte-letters"),
]


@pytest.mark.skipif(sys.platform == "win32", reason="a path of Windows ends at 260 characters")
@pytest.mark.parametrize("name", LONG_NAMES)
@pytest.mark.parametrize("edit, args, result", EDITS)
def test_long_names_are_edited(reg, page, capsys, name, edit, args, result):
    path = page(EDITED, name=name)
    assert getattr(reg, edit)(str(path), *args) is None
    assert capsys.readouterr().out == ""
    assert path.read_bytes() == rewritten(result)
    assert os.listdir(path.parent) == [name]


# Edits a file, killing itself the moment the temporary file is complete,
# before it replaces the file: as a kill -9 at the worst moment would.
KILLED_EDIT = """
import os, sys
from registration_module import reg
os.replace = lambda *args: os.kill(os.getpid(), 9)
reg.add_code_after_line(sys.argv[1], "X", "key")
"""


@pytest.mark.parametrize("name", ["page.txt", *LONG_NAMES[1:3]])
def test_an_edit_removes_what_killed_edits_of_its_file_left(reg, page, name):
    if sys.platform == "win32" and len(name) > 200:
        pytest.skip("a path of Windows ends at 260 characters")
    path = page(EDITED, name=name)
    neighbour = page(EDITED, name="neighbour.txt")
    for killed in (path, neighbour):
        proc = subprocess.run(
            [sys.executable, "-c", KILLED_EDIT, str(killed)],
            env={**os.environ, "PYTHONPATH": os.path.dirname(__file__)},
            capture_output=True,
            timeout=120,
        )
        assert proc.returncode != 0
    leftovers = sorted(set(os.listdir(path.parent)) - {name, "neighbour.txt"})
    assert len(leftovers) == 2 and all(left.endswith(".tmp") for left in leftovers)
    old = time.time() - 120
    for left in leftovers:
        os.utime(path.parent / left, (old, old))
    reg.add_code_after_line(str(path), "Y", "key")
    assert path.read_bytes() == rewritten(b"keyYb\nc\nd\n")
    # The neighbour's leftover is left to an edit of the neighbour.
    (kept,) = sorted(set(os.listdir(path.parent)) - {name, "neighbour.txt"})
    reg.add_code_after_line(str(neighbour), "Y", "key")
    assert sorted(os.listdir(path.parent)) == sorted([name, "neighbour.txt"])
    assert kept in leftovers
