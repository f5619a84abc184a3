# make test  - install what is missing, build, run every test inside a private network
# make demo  - install, build, show a sweep and an update against a simulated lab
# make run   - start the window on this machine's real network (needs root or capabilities)
# make windows - cross-build the Windows programs and their tests into build-win/
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
SAN_BUILD ?= build-san
WIN_BUILD ?= build-win
JOBS ?= $(shell nproc)

.PHONY: all deps build build-san windows test test-plain test-san test-windows fuzz-smoke demo run fuzz bench clean

all: build

deps:
	tools/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON

build-san: deps $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)

# Windows: quorvel-cli.exe and the core's unit tests, cross-built with mingw-w64 (static,
# so each .exe runs alone); the tests run under wine.
$(WIN_BUILD)/build.ninja:
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DQUORVEL_LINUX_PARTS=OFF

windows: deps $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The whole suite runs in a fresh network namespace with only loopback: nothing a test
# sends can reach this machine's network, whatever the test does. `make test` runs it
# twice (plain, then under AddressSanitizer + UndefinedBehaviorSanitizer) and gives every
# fuzz target a short run, and runs the Windows programs under wine.
test: test-plain test-san fuzz-smoke test-windows

# Tests labelled "windows" drive the Windows programs; they run in test-windows only.
test-plain: build
	tools/in-private-network ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE windows

test-san: build-san
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  tools/in-private-network ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -LE windows

# The Windows unit tests under wine, then the Windows programs against the Linux simulator
# in the test network (Linux test programs from $(BUILD) that run the .exe files).
test-windows: build windows
	tools/in-private-network ctest --test-dir $(WIN_BUILD) --output-on-failure -j $(JOBS)
	QUORVEL_WIN_BUILD=$(abspath $(WIN_BUILD)) \
	  tools/in-private-network ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L windows

fuzz-smoke: deps
	tools/in-private-network tools/fuzz 10

# Each fuzz target runs FUZZ_SECONDS (default 60) inside a private network.
FUZZ_SECONDS ?= 60
fuzz: deps
	tools/in-private-network tools/fuzz $(FUZZ_SECONDS)

demo: build
	tools/demo

# Benchmarks (bench/run): each figure printed beside its target, every program in network
# namespaces of its own; about a minute once built.
bench: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target quorvel_bench -j $(JOBS)
	bench/run $(BUILD)

run: build
	$(BUILD)/app/quorvel

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(WIN_BUILD) build-fuzz
