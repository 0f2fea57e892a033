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

# The bench of "make sim": one keyboard, the DHCP server and three simulated
# cameras (different makers and passwords, one on ONVIF port 8080).
SIM_ARGS ?= --dhcp \
	--camera cam1=192.168.1.64:80,user=admin,pass=alpha,manufacturer=ONVIF-IPNC,model=IPNC-PTZ \
	--camera cam2=192.168.1.65:8080,user=admin,pass=bravo,manufacturer=onvif,model=Dome-20X \
	--camera cam3=192.168.1.66:80,user=operator,pass=delta,manufacturer=Simcam,model=Bullet-4 \
	--panel-port $(PANEL_PORT)
PANEL_PORT ?= 8700

# Starts the bench (see README for options: make sim ARGS="...").
sim: build
	$(BUILD_DIR)/bin/nk-bench $(SIM_ARGS) $(ARGS)

# Builds and runs every test: unit tests, bench scenarios, browser tests.
test: build
	ctest --preset $(PRESET) -j $(JOBS)

clean:
	rm -rf build build-*
