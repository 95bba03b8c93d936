"""The registered page as a real browser reads it: headless Chromium opens the
stand-in host's page after the installer ran, and the strategy's option is in
the strategy list right after Quillon; choosing it and pressing Start reaches
the page's start handler (host/scripts.js), which names the strategy in the
log."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import ON_WINDOWS
from release_folder import release_folder

ROOT = Path(__file__).resolve().parent.parent
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
pytestmark = pytest.mark.skipif(
    CHROMIUM is None,
    reason="the browser check runs on Linux, with Debian's chromium"
    if ON_WINDOWS
    else "no headless Chromium here (`make browser-tools` installs Debian's chromium as root)",
)

# Not the sanitizer run's preload and settings: they are for our modules.
BROWSER_ENV = {
    k: v
    for k, v in os.environ.items()
    if k not in {"LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}
}

# Beside the page, in a frame of its own so that the page stays as installed:
# picks the option as a user does, presses Start, and shows the log.
CHOOSE = """<!DOCTYPE html>
<html><body>
<iframe id="host" src="index.html"></iframe>
<pre id="log">not loaded</pre>
<script>
document.getElementById("host").addEventListener("load", function () {
    const page = this.contentDocument;
    const select = page.getElementById("strategy");
    const option = [...select.options].find((o) => o.text === "Brindle Raduroz");
    select.selectedIndex = option.index;
    select.dispatchEvent(new Event("change", {bubbles: true}));
    page.querySelector("#session-form [type=submit]").click();
    document.getElementById("log").textContent = page.getElementById("log").textContent;
});
</script>
</body></html>
"""


@pytest.fixture(scope="module")
def page(tmp_path_factory) -> Path:
    host = tmp_path_factory.mktemp("browser") / "host"
    shutil.copytree(ROOT / "host", host)
    release = release_folder(tmp_path_factory.mktemp("release"))
    proc = subprocess.run(
        [sys.executable, str(release / "install_brindle.py"), str(host)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert proc.returncode == 0, proc.stdout + proc.stderr
    (host / "choose.html").write_text(CHOOSE)
    return host / "index.html"


def dump_dom(url: str, profile: Path) -> str:
    proc = subprocess.run(
        [
            CHROMIUM,
            "--headless",
            # Root in CI: Chromium's sandbox refuses to run as root.
            "--no-sandbox",
            "--disable-gpu",
            f"--user-data-dir={profile}",
            # The frame's page is another file: let the chooser reach into it.
            "--allow-file-access-from-files",
            "--dump-dom",
            url,
        ],
        capture_output=True,
        text=True,
        timeout=120,
        env=BROWSER_ENV,
    )
    assert proc.returncode == 0, proc.stderr
    return proc.stdout


def test_the_option_is_in_the_strategy_list_after_quillon(page, tmp_path):
    dom = dump_dom(page.as_uri(), tmp_path / "profile")
    (select,) = re.findall(r'<select id="strategy"[^>]*>(.*?)</select>', dom, re.S)
    values = re.findall(r'<option value="([^"]*)"', select)
    assert values[:2] == ["Quillon", "Brindle Raduroz"]
    assert dom.count('value="Brindle Raduroz"') == values.count("Brindle Raduroz") == 1


def test_choosing_it_reaches_the_start_handler(page, tmp_path):
    dom = dump_dom((page.parent / "choose.html").as_uri(), tmp_path / "profile")
    assert '<pre id="log">Starting Brindle Raduroz</pre>' in dom
