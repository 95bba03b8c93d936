# One entry point: `make test` sets everything up on a fresh machine.
PYTHON_VERSION := $(shell cat .python-version)
PYENV_PYTHON := $(shell pyenv prefix $(PYTHON_VERSION) 2>/dev/null)/bin/python
BASE_PYTHON := $(if $(wildcard $(PYENV_PYTHON)),$(PYENV_PYTHON),python$(PYTHON_VERSION))
VENV ?= .venv
# scikit-build-core's build directory; separate ones let several checkouts build at once.
BUILD_DIR ?= build/{wheel_tag}
PY := $(VENV)/bin/python
SOURCES := $(shell find src -name '*.cpp' -o -name '*.hpp') CMakeLists.txt pyproject.toml

.PHONY: test install probe bench clean demo

$(PY):
	$(BASE_PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

$(VENV)/.installed: $(PY) $(SOURCES) Makefile
	$(PY) -m pip install --quiet --config-settings=build-dir=$(BUILD_DIR) ".[test,plot]"
	touch $@

install: $(VENV)/.installed

# The test-only probe module, built apart from the wheel and never installed.
PROBE_DIR := build/probe
# The system's cmake, else one installed into the venv.
CMAKE ?= $(or $(shell command -v cmake 2>/dev/null),$(VENV)/bin/cmake)
$(VENV)/bin/cmake: $(PY)
	$(PY) -m pip install --quiet cmake

$(PROBE_DIR)/.built: $(PY) $(SOURCES) $(filter $(VENV)/bin/cmake,$(CMAKE))
	$(CMAKE) -S . -B $(PROBE_DIR) -DBRINDLE_TEST_PROBES=ON -DCMAKE_BUILD_TYPE=Release \
	  -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	$(CMAKE) --build $(PROBE_DIR) --target _brindle_probe >/dev/null
	touch $@

probe: $(PROBE_DIR)/.built

test: install probe
	$(PY) -m pytest -q

bench: install
	$(PY) bench/bench_percentage.py

# The paper table: one live session, then the analysis of the same settings.
demo: install
	$(PY) -m papertable play
	$(PY) -m papertable analyse

clean:
	rm -rf build $(VENV)
