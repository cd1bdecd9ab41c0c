# make demo   build and run the program with the built-in virtual unit
# make test   build and run every test
# make soak   build and run the long random session (50000 steps)
# make bench  build in release mode (build-bench) and print the benchmark table; after
#             make windows also the window's start-up under Wine and the MSI's size
# make package                 build the Debian package (build/packages/bh35q_*.deb)
# make install [PREFIX=/usr/local] [DESTDIR=...]   build and install from source
# make windows  cross-build for Windows (build-mingw/): the window's folder build-mingw/BH35_Q
#               (bh35q.exe, bh35q-cli.exe, the DLLs) and the tests, then the MSI
#               build-mingw/bh35q-<version>-x64.msi; scripts/wine-tests.sh runs it all under Wine
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local

.PHONY: deps build test soak demo bench package install windows clean

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

soak: build
	cd $(BUILD) && BH35_SOAK_STEPS=50000 QT_QPA_PLATFORM=offscreen ./tests/faults/test_soak

demo: build
	$(BUILD)/bh35q --demo

bench: deps
	scripts/bench.sh
	scripts/bench-windows.sh

package: build
	cd $(BUILD) && cpack

# DESTDIR, when given, is read by cmake --install from the environment.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

windows:
	@scripts/deps.sh --windows
	scripts/build-mingw.sh
	@if [ -f build-mingw/BH35_Q/bh35q.exe ]; then scripts/build-msi.sh; \
	else echo "Built build-mingw/bh35q-cli.exe (the Qt-free part: no Qt for Windows)"; fi

clean:
	rm -rf $(BUILD)
