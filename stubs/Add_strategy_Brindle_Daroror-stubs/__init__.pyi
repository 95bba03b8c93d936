# Types of the registration module. Importing it edits the host's index.html;
# the five functions edit a text file and return None.
from collections.abc import Iterable
from os import PathLike
from types import ModuleType

type _Path = str | PathLike[str]

os: ModuleType
sys: ModuleType

def delete_line_from_file(file_path: _Path, line_to_delete: str) -> None: ...
def add_code_after_line(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_two_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def add_code_after_three_lines(file_path: _Path, code_to_add: str, target_line: str) -> None: ...
def delete_blocks_from_file(file_path: _Path, start_markers: Iterable[str]) -> None: ...

code1: str
base_path: str
file_path_html: str
file_path_js: str
