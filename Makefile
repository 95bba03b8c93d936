# One entry point: `make test` sets everything up on a fresh machine.
PYTHON_VERSION := $(shell cat .python-version)
PYENV_PYTHON := $(shell pyenv prefix $(PYTHON_VERSION) 2>/dev/null)/bin/python
BASE_PYTHON := $(if $(wildcard $(PYENV_PYTHON)),$(PYENV_PYTHON),python$(PYTHON_VERSION))
VENV ?= .venv
# scikit-build-core's build directory; separate ones let several checkouts build at once.
BUILD_DIR ?= build/{wheel_tag}
PY := $(VENV)/bin/python
SOURCES := $(shell find src -name '*.cpp' -o -name '*.hpp') CMakeLists.txt pyproject.toml

# Extra build arguments for pip and for the probe's cmake (the sanitizer build below sets them).
BUILD_ARGS ?=
PROBE_ARGS ?=

.PHONY: test test-sanitize install probe bench clean demo

$(PY):
	$(BASE_PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

$(VENV)/.installed: $(PY) $(SOURCES) Makefile
	$(PY) -m pip install --quiet --config-settings=build-dir=$(BUILD_DIR) $(BUILD_ARGS) ".[test,plot]"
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
	  -DPython_EXECUTABLE=$(abspath $(PY)) $(PROBE_ARGS) >/dev/null
	$(CMAKE) --build $(PROBE_DIR) --target _brindle_probe >/dev/null
	touch $@

probe: $(PROBE_DIR)/.built

test: install probe
	$(PY) -m pytest -q

# The whole suite against modules built with ASan and UBSan, in a venv of its
# own. The interpreter is not instrumented, so the ASan runtime is preloaded,
# with the C++ runtime (ASan must find it to intercept C++ throws);
# PYTHONMALLOC=malloc hands every Python object to ASan's allocator, so that
# the module touching a freed object is reported. Leak suppressions and why:
# .ci/lsan.supp.
SAN_VENV := .venv-sanitize
SAN_CXX ?= gcc
SAN_ENV = LD_PRELOAD=$$($(SAN_CXX) -print-file-name=libasan.so):$$($(SAN_CXX) -print-file-name=libstdc++.so) \
	PYTHONMALLOC=malloc \
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:strict_init_order=1:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(abspath .ci/lsan.supp):print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
SANITIZE_ARGS := -Ccmake.define.BRINDLE_SANITIZE=ON -Ccmake.build-type=RelWithDebInfo

SAN_PROBE_DIR := build/probe-sanitize

test-sanitize:
	$(MAKE) install probe VENV=$(SAN_VENV) BUILD_DIR=build/sanitize BUILD_ARGS="$(SANITIZE_ARGS)" \
	  PROBE_DIR=$(SAN_PROBE_DIR) PROBE_ARGS=-DBRINDLE_SANITIZE=ON
	$(SAN_ENV) BRINDLE_PROBE_DIR=$(abspath $(SAN_PROBE_DIR)) \
	  $(SAN_VENV)/bin/python -m pytest -q -p no:cacheprovider

bench: install
	$(PY) bench/bench_percentage.py

# The paper table: one live session, then the analysis of the same settings.
demo: install
	$(PY) -m papertable play
	$(PY) -m papertable analyse

clean:
	rm -rf build $(VENV) $(SAN_VENV)
