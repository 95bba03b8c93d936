"""The file-editing rules of Add_strategy_Brindle_Daroror in plain Python, as the
reference that the fuzz tests hold the module to.

Only the rewrite differs from the most direct reading of the rules: the new
content goes to a scratch file that then replaces the original, so that a
failing write leaves the original as the module leaves it (whole)."""

from __future__ import annotations

import os


def _read(file_path):
    with open(file_path) as f:
        return f.readlines()


def _rewrite(file_path, new_lines):
    scratch = os.fsdecode(file_path) + ".model-scratch"
    try:
        with open(scratch, "w") as f:
            f.writelines(new_lines)
        os.replace(scratch, file_path)
    finally:
        if os.path.exists(scratch):
            os.remove(scratch)


def delete_line_from_file(file_path, line_to_delete):
    try:
        file_path = os.fspath(file_path)
        lines = _read(file_path)
        new_lines = [line for line in lines if line.strip() != line_to_delete.strip()]
        if len(new_lines) == len(lines):
            return
        _rewrite(file_path, new_lines)
    except Exception as e:  # noqa: BLE001 - the rule reports every ordinary error
        print(f"An error occurred: {e}")


def _insert(file_path, code_to_add, target_line, following, suffix):
    """The block (plus `suffix`) after the first line holding the target and the
    `following` lines after it; following=None means in place of its newline."""
    try:
        file_path = os.fspath(file_path)
        lines = _read(file_path)
        new_lines = []
        found = False
        i = 0
        while i < len(lines):
            line = lines[i]
            new_lines.append(line)
            if not found and target_line in line:
                if following is None:
                    if line.endswith("\n"):
                        new_lines[-1] = line.rstrip("\n")
                else:
                    new_lines.extend(lines[i + 1 : i + 1 + following])
                    i += following
                new_lines.append(code_to_add + suffix if suffix else code_to_add)
                found = True
            i += 1
        if not found:
            print(f"Target line '{target_line}' not found in file. Code not added.")
            return
        _rewrite(file_path, new_lines)
    except Exception as e:  # noqa: BLE001
        print(f"An error occurred: {e}")


def add_code_after_line(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, None, "")


def add_code_after_two_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 1, "")


def add_code_after_three_lines(file_path, code_to_add, target_line):
    _insert(file_path, code_to_add, target_line, 3, "\n")


def delete_blocks_from_file(file_path, start_markers):
    file_path = os.fspath(file_path)
    lines = _read(file_path)
    new_lines = []
    in_paragraph = False
    open_braces = 0
    for line in lines:
        if any(marker in line for marker in start_markers):
            in_paragraph = True
            open_braces = 0
        if in_paragraph:
            open_braces += line.count("{") - line.count("}")
            if open_braces <= 0:
                in_paragraph = False
        else:
            new_lines.append(line)
    _rewrite(file_path, new_lines)


FUNCTIONS = [
    "delete_line_from_file",
    "add_code_after_line",
    "add_code_after_two_lines",
    "add_code_after_three_lines",
    "delete_blocks_from_file",
]
