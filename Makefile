# One entry point: `make test` sets everything up on a fresh machine.
PYTHON_VERSION := $(shell cat .python-version)
PYENV_PYTHON := $(shell pyenv prefix $(PYTHON_VERSION) 2>/dev/null)/bin/python
BASE_PYTHON := $(if $(wildcard $(PYENV_PYTHON)),$(PYENV_PYTHON),python$(PYTHON_VERSION))
VENV ?= .venv
# scikit-build-core's build directory; separate ones let several checkouts build at once.
BUILD_DIR ?= build/{wheel_tag}
PY := $(VENV)/bin/python
SOURCES := $(shell find src -name '*.cpp' -o -name '*.hpp') CMakeLists.txt pyproject.toml

# Extra build arguments for pip (the sanitizer build below sets them).
BUILD_ARGS ?=

.PHONY: test test-sanitize install clean

$(PY):
	$(BASE_PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip

$(VENV)/.installed: $(PY) $(SOURCES)
	$(PY) -m pip install --quiet --config-settings=build-dir=$(BUILD_DIR) $(BUILD_ARGS) ".[test]"
	touch $@

install: $(VENV)/.installed

test: install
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

test-sanitize:
	$(MAKE) install VENV=$(SAN_VENV) BUILD_DIR=build/sanitize BUILD_ARGS="$(SANITIZE_ARGS)"
	$(SAN_ENV) $(SAN_VENV)/bin/python -m pytest -q -p no:cacheprovider

clean:
	rm -rf build $(VENV) $(SAN_VENV)
