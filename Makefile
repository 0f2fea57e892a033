# The two commands of the README. Everything else is CMake.
PRESET ?= default
JOBS ?= $(shell nproc)
BUILD_DIR = $(if $(filter default ci,$(PRESET)),build,build-$(PRESET))

.PHONY: setup build sim test clean

setup:
	@scripts/setup

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

# Starts the bench with one keyboard (see README for options: make sim ARGS="...").
sim: build
	$(BUILD_DIR)/bin/nk-bench $(ARGS)

# Builds and runs every test: unit tests, bench scenarios, browser tests.
test: build
	ctest --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build build-*
