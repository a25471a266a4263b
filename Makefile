# Thin wrapper around CMake. `make demo` and `make test` do all set-up.
BUILD_DIR ?= build
PREFIX ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Where `make install` puts the bundle: ~/.lv2 by default, PREFIX/lib/lv2
# when PREFIX is given.
ifeq ($(PREFIX),)
LV2_INSTALL_DIR := $(HOME)/.lv2
else
LV2_INSTALL_DIR := $(PREFIX)/lib/lv2
endif

.PHONY: all deps configure build test demo install uninstall bench clean

all: build

deps:
	@bash scripts/deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD_DIR)

bench: build
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target ostrevo_bench
	@$(BUILD_DIR)/bench/ostrevo_bench

install: build
	@mkdir -p $(LV2_INSTALL_DIR)
	@rm -rf $(LV2_INSTALL_DIR)/ostrevo.lv2
	@cp -R $(BUILD_DIR)/lv2/ostrevo.lv2 $(LV2_INSTALL_DIR)/
	@echo "Installed $(LV2_INSTALL_DIR)/ostrevo.lv2"

uninstall:
	@rm -rf $(LV2_INSTALL_DIR)/ostrevo.lv2
	@rmdir $(LV2_INSTALL_DIR) 2>/dev/null || true
	@echo "Removed $(LV2_INSTALL_DIR)/ostrevo.lv2"

clean:
	@rm -rf $(BUILD_DIR)
