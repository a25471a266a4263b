# Thin wrapper around CMake. `make demo` and `make test` do all set-up.
BUILD_DIR ?= build
PREFIX ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Where `make install` puts the bundle: ~/.lv2 by default, PREFIX/lib/lv2
# when PREFIX is given (an absolute path), and below DESTDIR when staging a
# package.
ifeq ($(PREFIX),)
LV2_INSTALL_DIR := $(HOME)/.lv2
else
LV2_INSTALL_DIR := $(PREFIX)/lib/lv2
endif
BUNDLE := ostrevo.lv2
BUILT_BUNDLE = $(BUILD_DIR)/lv2/$(BUNDLE)
INSTALLED_BUNDLE = $(DESTDIR)$(LV2_INSTALL_DIR)/$(BUNDLE)

# CMAKE_ARGS: extra options for CMake when it configures BUILD_DIR, for
# instance CMAKE_ARGS=-DOSTREVO_BENCH=OFF
CMAKE_ARGS ?=

.PHONY: all deps deps-build configure build test demo install uninstall bench bench-callgrind bench-compare clean

all: build

# CMake's own report stays quiet but for the project's lines: which parts
# are off for want of a tool.
cmake_configure_command = out=$$(cmake -S . -B "$(BUILD_DIR)" -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)) || exit 1; \
  printf '%s\n' "$$out" | sed -n 's/^-- \(ostrevo: \)/\1/p'

# Building needs only the build tools; the targets that test, time or demo
# the plug-in also install their tools, before CMake configures, so that it
# finds them.
DEPS = build
test demo bench bench-callgrind: DEPS = test

deps:
	@bash scripts/deps.sh test

deps-build:
	@bash scripts/deps.sh build

configure:
	@bash scripts/deps.sh $(DEPS)
	@$(cmake_configure_command)

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The robustness checks, each in a build directory of its own.
# test-sanitize: the whole suite built with clang's AddressSanitizer and
# UBSan. The scripted checks (the tests whose names have no dot) put the
# shipped library into third-party hosts, which cannot load an instrumented
# one; the plain build runs them.
# test-tsan: the concurrent-instances test under ThreadSanitizer.
# fuzz: the session fuzzer for FUZZ_SECONDS (default 60) from the committed
# seed corpus; fails on any finding. It is built in the sanitizer build,
# from the same objects as the tests there.
.PHONY: test-sanitize test-tsan fuzz
FUZZ_SECONDS ?= 60

test-sanitize: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DOSTREVO_SANITIZE=ON -DOSTREVO_BENCH=OFF >/dev/null
	@cmake --build build-asan -j $(JOBS)
	@cd build-asan && ctest --output-on-failure -j $(JOBS) -E '^[^.]*$$'

test-tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DOSTREVO_TSAN=ON -DOSTREVO_BENCH=OFF >/dev/null
	@cmake --build build-tsan -j $(JOBS) --target concurrency_test
	@build-tsan/tests/concurrency_test

fuzz: deps
	@bash fuzz/run.sh $(FUZZ_SECONDS) build-asan

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

# The bench targets build only what they run (the programs depend on the
# plug-in). BENCH_ARGS: extra Google Benchmark flags, for instance
# BENCH_ARGS=--benchmark_filter=heaviest
bench: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ostrevo_bench
	@$(BUILD_DIR)/bench/ostrevo_bench $(BENCH_ARGS)

bench-callgrind: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ostrevo_frames
	@bash bench/callgrind.sh $(BUILD_DIR)

# bench-compare: the working tree against the commit BASE, both built in
# Release and timed back to back, then counted under callgrind. BASE is
# HEAD, the last commit, by default, so that uncommitted work is measured
# against it; the base is exported to build-compare/base-<rev> with git
# worktree. ROUNDS (default 2) and BENCH_ARGS reach the script from the
# command line, for instance make bench-compare BASE=HEAD~1 ROUNDS=3
BASE ?= HEAD

bench-compare: deps
	@bash scripts/bench_compare.sh $(BASE) $(BUILD_DIR)

# The bundle is the libraries and the data files (manifest, description,
# presets); an earlier installation of it is replaced as a whole. Every
# library that the manifest names must be there: a host that misses the
# UI's falls back to its own controls without saying why.
define install_bundle
@test -f "$(BUILT_BUNDLE)/manifest.ttl" || { echo "No built bundle in $(BUILT_BUNDLE): run make build first" >&2; exit 1; }
@for binary in $$(sed -n 's/.*\(lv2\|ui\):binary <\([^>]*\)>.*/\2/p' "$(BUILT_BUNDLE)/manifest.ttl"); do \
  test -f "$(BUILT_BUNDLE)/$$binary" || { echo "$(BUILT_BUNDLE)/$$binary, which the manifest names, is missing: run make build first" >&2; exit 1; }; \
done
@mkdir -p "$(DESTDIR)$(LV2_INSTALL_DIR)"
@rm -rf "$(INSTALLED_BUNDLE)"
@mkdir "$(INSTALLED_BUNDLE)"
@install -m 644 "$(BUILT_BUNDLE)"/*.ttl "$(INSTALLED_BUNDLE)/"
@install -m 755 "$(BUILT_BUNDLE)"/*.so "$(INSTALLED_BUNDLE)/"
@echo "Installed $(INSTALLED_BUNDLE)"
endef

.PHONY: install-only

# `make install` builds with the tools at hand (it installs no packages) and
# leaves an existing build directory configured as it is. `make install-only`
# builds nothing and copies what BUILD_DIR holds, for instance for
# `make build && sudo make install-only PREFIX=/usr/local`.
install:
	@if [ ! -f "$(BUILD_DIR)/CMakeCache.txt" ]; then $(cmake_configure_command); fi
	@cmake --build "$(BUILD_DIR)" -j $(JOBS) --target bundle
	$(install_bundle)

install-only:
	$(install_bundle)

# Removes the bundle, then the directories that held only it: lib/lv2 and
# lib under PREFIX, or ~/.lv2.
uninstall:
	@rm -rf "$(INSTALLED_BUNDLE)"
	@rmdir "$(DESTDIR)$(LV2_INSTALL_DIR)" 2>/dev/null || true
ifneq ($(PREFIX),)
	@rmdir "$(DESTDIR)$(PREFIX)/lib" 2>/dev/null || true
endif
	@echo "Removed $(INSTALLED_BUNDLE)"

clean:
	@rm -rf $(BUILD_DIR)
