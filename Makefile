# The two commands of the README. Everything else is CMake.
PRESET ?= default
JOBS ?= $(shell nproc)
# The tests mostly wait (on benches, cameras, timers and the network), so
# more of them run at once than there are cores.
TEST_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 4 ? 6 : n + 2 )))
BUILD_DIR = $(if $(filter default ci,$(PRESET)),build,build-$(PRESET))

.PHONY: setup build sim test clean

setup:
	@scripts/setup

build: setup
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

# The bench of "make sim": one keyboard, the DHCP server and three simulated
# cameras (sim/bench/make-sim.args, which the walk-through test reads too).
SIM_ARGS ?= $(shell grep -v -E '^[[:space:]]*(\#|$$)' sim/bench/make-sim.args) --panel-port $(PANEL_PORT)
PANEL_PORT ?= 8700

# Starts the bench (see README for options: make sim ARGS="...").
sim: build
	$(BUILD_DIR)/bin/nk-bench $(SIM_ARGS) $(ARGS)

# Builds and runs every test: unit tests, bench scenarios, browser tests.
test: build
	ctest --preset $(PRESET) -j $(TEST_JOBS)

clean:
	rm -rf build build-*
