"""The C++ sources must build with MSVC too: no POSIX-only headers or calls and
no GCC-only language extensions. Comments and string literals are not code."""

import re
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parent.parent / "src"

POSIX_HEADERS = (
    r"unistd\.h|sys/[\w/]+\.h|pthread\.h|dlfcn\.h|dirent\.h|fcntl\.h|termios\.h|poll\.h"
    r"|netdb\.h|netinet/[\w/]+\.h|arpa/[\w/]+\.h|pwd\.h|grp\.h|libgen\.h|strings\.h"
    r"|spawn\.h|syslog\.h|semaphore\.h|sched\.h|execinfo\.h|cxxabi\.h|alloca\.h"
)
POSIX_CALLS = (
    r"fork|vfork|execv|execvp|execl|execlp|waitpid|pipe|popen|pclose|usleep|nanosleep|sleep"
    r"|getpid|getppid|getuid|geteuid|kill|setenv|unsetenv|realpath|mkstemp|mkdtemp|readlink"
    r"|symlink|strcasecmp|strncasecmp|strdup|strndup|strtok_r|localtime_r|gmtime_r"
    r"|clock_gettime|gettimeofday|dlopen|dlsym|mmap|munmap|sysconf|isatty|fileno|posix_\w+"
)
GCC_EXTENSIONS = (
    r"__attribute__|__builtin_\w+|__typeof__|\btypeof\b|__int128|__PRETTY_FUNCTION__"
    r"|__extension__|#\s*pragma\s+GCC|\(\{[^{}]*;\s*\}\)|\?\s*:(?!:)|__asm__|\basm\b"
)

RULES = {
    "POSIX header": re.compile(rf"#\s*include\s*<({POSIX_HEADERS})>"),
    "POSIX call": re.compile(rf"(?<![\w.>:])(?:::)?({POSIX_CALLS})\s*\("),
    "GCC extension": re.compile(rf"({GCC_EXTENSIONS})"),
}

_TOKENS = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(\s]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.S,
)


def code_only(text: str) -> str:
    """Blanks out comments and literals, keeping line breaks for line numbers."""

    def blank(m: re.Match[str]) -> str:
        s = m.group(0)
        if s.startswith(("//", "/*")):
            return re.sub(r"[^\n]", " ", s)
        return '""'

    return _TOKENS.sub(blank, text)


_BEFORE_CALL_KEYWORDS = {"return", "co_return", "throw", "else", "do", "case"}


def declares(code: str, m: re.Match[str]) -> bool:
    """True when the name is being declared (`void sleep(...)`), not called."""
    before = re.search(r"([\w*&>]+)\s*(?:::)?$", code[: m.start(1)])
    return before is not None and before.group(1) not in _BEFORE_CALL_KEYWORDS


def findings(text: str) -> list[tuple[str, int, str]]:
    code = code_only(text)
    calls = list(RULES["POSIX call"].finditer(code))
    # A name the file declares itself is its own function wherever it is called.
    own = {m.group(1) for m in calls if declares(code, m)}
    found = []
    for kind, rule in RULES.items():
        for m in calls if kind == "POSIX call" else rule.finditer(code):
            if kind == "POSIX call" and m.group(1) in own:
                continue
            found.append((kind, code.count("\n", 0, m.start()) + 1, m.group(1)))
    return sorted(found, key=lambda f: f[1])


@pytest.mark.parametrize(
    ("snippet", "expected"),
    [
        ("#include <unistd.h>", [("POSIX header", 1, "unistd.h")]),
        ("#  include <sys/stat.h>", [("POSIX header", 1, "sys/stat.h")]),
        ("#include <pthread.h>", [("POSIX header", 1, "pthread.h")]),
        ("int x;\npid_t p = fork();", [("POSIX call", 2, "fork")]),
        ("::usleep (10);", [("POSIX call", 1, "usleep")]),
        ("char* d = strdup(s);", [("POSIX call", 1, "strdup")]),
        ("if (__builtin_expect(x, 0)) {}", [("GCC extension", 1, "__builtin_expect")]),
        ("int f() __attribute__((cold));", [("GCC extension", 1, "__attribute__")]),
        ("auto v = a ?: b;", [("GCC extension", 1, "?:")]),
        ("int y = ({ int t = 1; t; });", [("GCC extension", 1, "({ int t = 1; t; })")]),
        # Not findings: standard headers, members and namespaced names, comments, literals.
        ("#include <cstdio>\n#include <Python.h>", []),
        ("#include <sys.hpp>", []),
        ("time.sleep(1); obj->kill(); std::this_thread::sleep_for(d);", []),
        ('s.sleep = interned("sleep");', []),
        ("// we never fork() here\n/* nor usleep(1) */", []),
        ('const char* t = "fork() and __attribute__";', []),
        ("call(sleep_fn, x); wakeup_getpid(1);", []),
        ("void sleep(PyObject* s) const {}\nvoid f() { sleep(x); }", []),
        ("Ref* fork(int n);", []),
        ("int f() { return sleep(1); }", [("POSIX call", 1, "sleep")]),
        ("if (a) {} else usleep(2);", [("POSIX call", 1, "usleep")]),
        ("x = c ? a : b; y = c ? ::f() : g();", []),
        ("f({1, 2}); g({a, {b}});", []),
    ],
)
def test_rules(snippet, expected):
    assert findings(snippet) == expected


SOURCES = sorted(p for p in SRC.rglob("*") if p.suffix in {".cpp", ".hpp", ".h", ".cc"})


@pytest.mark.parametrize("path", SOURCES, ids=lambda p: str(p.relative_to(SRC)))
def test_source_is_portable(path):
    assert findings(path.read_text(encoding="utf-8")) == []
