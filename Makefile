# make test  - install what is missing, build, run every test inside a private network
# make demo  - install, build, show a sweep and an update against a simulated lab
# make run   - start the window on this machine's real network (needs root or capabilities)
# make install - install under /usr/local (PREFIX=...), with the capability when run as root
# make package - the Debian package, $(BUILD)/packages/quorvel_<version>_<arch>.deb
# make windows - cross-build the Windows programs and their tests into build-win/
# make windows-package - the Windows .zip and installer, $(WIN_BUILD)/packages/
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
SAN_BUILD ?= build-san
WIN_BUILD ?= build-win
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local

.PHONY: all deps build build-san windows test test-plain test-san test-windows fuzz-smoke \
        test-package test-windows-package demo run fuzz bench install package windows-package clean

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
# twice (plain, then under AddressSanitizer + UndefinedBehaviorSanitizer), gives every
# fuzz target a short run, runs the Windows programs under wine, builds, checks, installs
# and removes the Debian package, and installs and uninstalls the Windows installer under
# wine.
test: test-plain test-san fuzz-smoke test-windows test-package test-windows-package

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

# Installs the package with dpkg -i and removes it again (root); refuses to run when a
# quorvel package is already installed.
test-package: package
	tools/in-private-network tests/package/check-deb $(BUILD)

# Runs the installer and the uninstaller silently under wine, in a wine prefix of its own.
test-windows-package: windows-package
	tools/in-private-network tests/package/check-windows-packages $(WIN_BUILD)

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

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

windows-package: windows
	cmake --build $(WIN_BUILD) --target windows_package

run: build
	$(BUILD)/app/quorvel

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(WIN_BUILD) build-fuzz
