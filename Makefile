# One entry point: `make test` sets everything up on a fresh machine.
PYTHON_VERSION := $(shell cat .python-version)
PYENV_PYTHON := $(shell pyenv prefix $(PYTHON_VERSION) 2>/dev/null)/bin/python
BASE_PYTHON := $(if $(wildcard $(PYENV_PYTHON)),$(PYENV_PYTHON),python$(PYTHON_VERSION))
VENV ?= .venv
# scikit-build-core's build directory; separate ones let several checkouts build at once.
BUILD_DIR ?= build/{wheel_tag}
PY := $(VENV)/bin/python
SOURCES := $(shell find src -name '*.cpp' -o -name '*.hpp') CMakeLists.txt pyproject.toml

.PHONY: test install clean demo

$(PY):
	$(BASE_PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

$(VENV)/.installed: $(PY) $(SOURCES)
	$(PY) -m pip install --quiet --config-settings=build-dir=$(BUILD_DIR) ".[test,plot]"
	touch $@

install: $(VENV)/.installed

test: install
	$(PY) -m pytest -q

# The paper table: one live session, then the analysis of the same settings.
demo: install
	$(PY) -m papertable play
	$(PY) -m papertable analyse

clean:
	rm -rf build $(VENV)
