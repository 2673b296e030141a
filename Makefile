# Set-up and test entry points. `make test` and `make demo` work on a fresh
# Debian machine; `make dev-test` is the quick interpreted loop.

SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
JOBS ?= $(shell nproc)
CMAKE_TEST_DIR := build/cmake-test
CMAKE_DEV_DIR := build/cmake-dev
PYTEST_ARGS ?=

.PHONY: test demo dev-test system-deps venv install cpp-test py-test fuzz clean bench check-office

test: system-deps venv cpp-test install py-test

demo: system-deps venv install
	$(PY) examples/demo.py

system-deps:
	@tools/install-system-deps

venv: $(VENV)/.deps-stamp

$(VENV)/.deps-stamp: pyproject.toml
	@test -x $(PY) || "$$(tools/find-python313)" -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q "setuptools>=70" wheel "mypy==2.5.0" \
		"lxml>=5.3" "psycopg[binary]>=3.2" "psycopg_pool>=3.3" "polib>=1.2" "tqdm>=4.66" "openpyxl>=3.1" \
		"pytest>=8" "pytest-asyncio>=0.24" "pyicu>=2.12" "python-docx>=1.1" "python-pptx>=1.0"
	touch $@

# The compiled build, as shipped: mypyc group plus the CMake products.
install: venv
	VARNO_BUILD_JOBS=$(JOBS) $(PY) -m pip install -q --no-build-isolation --no-deps --force-reinstall .

cpp-test: venv
	cmake -S . -B $(CMAKE_TEST_DIR) -G Ninja -DVARNO_BUILD_TESTS=ON -DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	cmake --build $(CMAKE_TEST_DIR) --parallel $(JOBS)
	ctest --test-dir $(CMAKE_TEST_DIR) --output-on-failure -j $(JOBS)

# The real-file tables and those of the HTML and XML readers and writers run
# apart, under glibc's heap checker, which aborts at the first corrupted block
# instead of letting it pass unseen (`--heap-tables` in tests/python/conftest.py);
# where the checker is not installed they run with the rest, unchecked.
HEAP_CHECKER := $(firstword $(wildcard $(foreach dir,/lib /usr/lib,$(dir)/$(shell uname -m)-linux-gnu/libc_malloc_debug.so.0)))
HEAP_CHECK_ENV := LD_PRELOAD=$(HEAP_CHECKER) MALLOC_CHECK_=3 MALLOC_PERTURB_=165

py-test:
ifeq ($(HEAP_CHECKER),)
	@echo "py-test: glibc's heap checker (libc_malloc_debug.so.0) is not installed; the real-file and HTML/XML tables run without it"
	cd tests/python && $(abspath $(PY)) -m pytest -q $(PYTEST_ARGS)
else
	cd tests/python && $(abspath $(PY)) -m pytest -q --heap-tables=elsewhere $(PYTEST_ARGS)
	cd tests/python && $(HEAP_CHECK_ENV) $(abspath $(PY)) -m pytest -q --heap-tables=only $(PYTEST_ARGS)
endif

# Interpreted sources from src/, with the native module built beside them.
dev-test: venv
	cmake -S . -B $(CMAKE_DEV_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVARNO_BUILD_TESTS=OFF \
		-DPython_EXECUTABLE=$(abspath $(PY)) >/dev/null
	cmake --build $(CMAKE_DEV_DIR) --parallel $(JOBS) --target _interchange_native varno-office
	ln -sf $(abspath $(CMAKE_DEV_DIR))/python/varno/$$(basename $(CMAKE_DEV_DIR)/python/varno/_interchange_native*.so) src/varno/
	cd tests/python && PYTHONPATH=$(abspath src) VARNO_OFFICE_WORKER=$(abspath $(CMAKE_DEV_DIR))/bin/varno-office \
		$(abspath $(PY)) -m pytest -q $(PYTEST_ARGS)

# DOCX and PPTX exports opened by LibreOffice (headless conversion to text
# and PDF), through the worker and in process; installs LibreOffice first
# when it is missing (Calc too: once soffice is on the machine, the XLSX test
# of `make test` converts with it). Not part of `make test`.
OFFICE_DEBS := libreoffice-writer-nogui libreoffice-impress-nogui libreoffice-calc-nogui
check-office: venv
	@tools/install-system-deps $(OFFICE_DEBS)
	$(MAKE) dev-test PYTEST_ARGS="office/test_reinsert_soffice.py"

# Benchmarks, against the compiled install. Babel, the comparison, goes into a
# directory of its own so that it never becomes a dependency of the tests.
bench: install
	$(PY) -m pip install -q --target build/bench-deps "babel>=2.14"
	$(PY) bench/plurals.py

# libFuzzer runs of the document reader and of the placeholder scanner and
# projection (clang); not part of `make test`. FUZZ_SECONDS bounds each run.
# A crash it finds (a crash-* file) goes into
# native/varno-format/fuzz/crashes/<target>/ with its fix: `make test`
# builds every target as a plain program that replays its seeds and those
# reproducers.
FUZZ_DIR := build/fuzz
FUZZ_DEBS := clang libclang-rt-14-dev
FUZZ_SECONDS ?= 600
FUZZ_SANITIZERS := -fsanitize=address,undefined -fno-sanitize-recover=undefined
fuzz:
	@command -v clang++ >/dev/null || tools/install-system-deps $(FUZZ_DEBS)
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_C_FLAGS="$(FUZZ_SANITIZERS) -fsanitize=fuzzer-no-link" \
		-DCMAKE_CXX_FLAGS="$(FUZZ_SANITIZERS) -fsanitize=fuzzer-no-link -DVARNO_PLACEHOLDER_CHECK_REUSE" \
		-DVARNO_FUZZ=ON -DVARNO_BUILD_TESTS=OFF -DVARNO_BUILD_PYTHON_MODULE=OFF >/dev/null
	cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target document_parser_fuzz placeholder_fuzz interchange_reader_fuzz
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/placeholder-corpus $(FUZZ_DIR)/interchange-corpus
	cp -n native/varno-format/fuzz/seeds/* $(FUZZ_DIR)/corpus/
	cp -n native/varno-format/fuzz/interchange-seeds/* $(FUZZ_DIR)/interchange-corpus/
	$(FUZZ_DIR)/native/varno-format/document_parser_fuzz -max_total_time=$(FUZZ_SECONDS) \
		-dict=native/varno-format/fuzz/varno.dict -max_len=8192 $(FUZZ_DIR)/corpus
	$(FUZZ_DIR)/native/varno-format/placeholder_fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
		-timeout=10 $(FUZZ_DIR)/placeholder-corpus native/varno-format/fuzz/seeds
	$(FUZZ_DIR)/native/varno-format/interchange_reader_fuzz -max_total_time=$(FUZZ_SECONDS) \
		-dict=native/varno-format/fuzz/xml.dict -max_len=8192 -timeout=10 $(FUZZ_DIR)/interchange-corpus

clean:
	rm -rf build src/varno/_interchange_native*.so
