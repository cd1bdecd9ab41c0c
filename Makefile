# make demo   build and run the program with the built-in virtual unit
# make test   build and run every test
# make soak   build and run the long random session (50000 steps)
# make bench  build in release mode (build-bench) and print the benchmark table
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps build test soak demo bench clean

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

clean:
	rm -rf $(BUILD)
