# Tolvex SFX — top-level commands. `make demo` and `make test` are all a fresh machine needs after
# `make deps` (run as root).
SHELL := /bin/bash
JOBS ?= 2
BUILD := build
CMAKE_RELEASE := -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps deps-ensure build host win32 win64 test layers unit-host fuzz-replay unit-wine record-program e2e demo bench fuzz fuzz-build fuzz-long clean

all: build

deps:
	bash tools/deps.sh

# make demo and make test bring in what they need: nothing when every package is there, the install when run
# as root, otherwise a message naming the one command to run.
deps-ensure:
	@bash tools/deps.sh --ensure

# ---- Build: the product (i686), the x86_64 module, and the Linux module with the host tools -----------------
build: host win32 win64
	@size=$$(stat -c %s $(BUILD)/win32/quvsfx.exe); \
	  echo "quvsfx.exe (i686) size: $$size bytes ($$(( (size + 1023) / 1024 )) KiB)"
	@size=$$(stat -c %s $(BUILD)/host/quvsfx); \
	  echo "quvsfx (Linux x86-64, static) size: $$size bytes ($$(( (size + 1023) / 1024 )) KiB)"

host:
	cmake --no-warn-unused-cli -S . -B $(BUILD)/host $(CMAKE_RELEASE) -DTOLVEX_TESTS=OFF >/dev/null
	cmake --build $(BUILD)/host -j$(JOBS)

win32:
	cmake --no-warn-unused-cli -S . -B $(BUILD)/win32 $(CMAKE_RELEASE) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
	  -DTOLVEX_TESTS=OFF -DTOLVEX_TOOLS=OFF >/dev/null
	cmake --build $(BUILD)/win32 -j$(JOBS) --target quvsfx quvsfx-admin

win64:
	cmake --no-warn-unused-cli -S . -B $(BUILD)/win64 $(CMAKE_RELEASE) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
	  -DTOLVEX_TESTS=OFF -DTOLVEX_TOOLS=OFF >/dev/null
	cmake --build $(BUILD)/win64 -j$(JOBS) --target quvsfx quvsfx-admin

# ---- Tests: unit tests and fuzz seeds under ASan/UBSan, the unit tests built with mingw under Wine, end to end
test: deps-ensure layers unit-host fuzz-replay unit-wine e2e

# The folders' includes point down the layers only (platform <- crypto, decode <- archive <- extract <- ui <- app).
layers:
	python3 tests/layers/check_layers.py

# The sanitizer build shared by the host unit tests and the fuzz replays, and how its programs are run.
ASAN_CONFIGURE := cmake --no-warn-unused-cli -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DTOLVEX_SANITIZE=ON >/dev/null
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

unit-host:
	$(ASAN_CONFIGURE)
	cmake --build $(BUILD)/asan -j$(JOBS) --target unit_tests quvsfx quvpack
	cd $(BUILD)/asan && $(SANITIZER_ENV) ./unit_tests --gtest_brief=1

# Every seed corpus once through its fuzz target, with a plain driver instead of a fuzzing engine.
fuzz-replay:
	$(ASAN_CONFIGURE)
	cmake --build $(BUILD)/asan -j$(JOBS) --target fuzz_replay
	$(SANITIZER_ENV) fuzz/replay.sh $(BUILD)/asan

WIN32_TESTS_CONFIGURE := cmake --no-warn-unused-cli -S . -B $(BUILD)/win32-tests -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686-tests.cmake -DTOLVEX_TOOLS=OFF >/dev/null

unit-wine:
	$(WIN32_TESTS_CONFIGURE)
	cmake --build $(BUILD)/win32-tests -j$(JOBS) --target unit_tests
	tests/wine/run.sh $(BUILD)/win32-tests/unit_tests.exe --gtest_brief=1

# The program that the Wine tests of installer scripts start in place of a setup program, and the driver that
# the window tests work the module's windows with.
record-program:
	$(WIN32_TESTS_CONFIGURE)
	cmake --build $(BUILD)/win32-tests -j$(JOBS) --target record_args ui_driver

e2e: host win32 win64 record-program
	python3 tests/e2e/imports.py $(BUILD)/win32/quvsfx.exe $(BUILD)/win32/quvsfx-admin.exe $(BUILD)/win64/quvsfx.exe \
	  $(BUILD)/win64/quvsfx-admin.exe
	tests/e2e/quvpack_cli.sh $(BUILD)/host/quvpack
	tests/e2e/run.sh
	tests/e2e/hostile.sh
	tests/e2e/faults.sh
	tests/e2e/release.sh
	tests/e2e/volumes.sh
	tests/e2e/crypto.sh
	tests/e2e/lz.sh $(BUILD)/host $(BUILD)/win32
	tests/e2e/filters.sh
	tests/e2e/ppm.sh
	tests/e2e/script.sh
	tests/e2e/html_page.sh
	tests/e2e/windows_ui.sh
	tests/e2e/translation.sh $(BUILD)

# ---- Demo: an installer built from examples/, run under Wine and on Linux ---------------------------------
demo: deps-ensure
	$(MAKE) build
	tools/demo.sh

bench:
	cmake --no-warn-unused-cli -S . -B $(BUILD)/host $(CMAKE_RELEASE) -DTOLVEX_TESTS=OFF >/dev/null
	cmake --build $(BUILD)/host -j$(JOBS)
	bench/run.sh $(BUILD)/host

# Every fuzz target (or those FUZZ_TARGETS names) for FUZZ_SECONDS each (fuzz: 60 by default; fuzz-long: 300),
# one after another; the corpora grow in $(BUILD)/fuzz/corpus, findings go to $(BUILD)/fuzz/artifacts, and
# the run ends with the executions per target.
fuzz-build:
	cmake --no-warn-unused-cli -S . -B $(BUILD)/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVEX_FUZZ=ON \
	  -DTOLVEX_TESTS=OFF -DTOLVEX_TOOLS=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(BUILD)/fuzz -j$(JOBS)

fuzz: fuzz-build
	FUZZ_SECONDS=$(or $(FUZZ_SECONDS),60) fuzz/run.sh $(BUILD)/fuzz $(FUZZ_TARGETS)

fuzz-long: fuzz-build
	FUZZ_SECONDS=$(or $(FUZZ_SECONDS),300) fuzz/run.sh $(BUILD)/fuzz $(FUZZ_TARGETS)

clean:
	rm -rf $(BUILD)
