# make demo   build and run the program with the built-in virtual unit
# make test   build and run every test
# make bench  build in release mode (build-bench) and print the benchmark table
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: deps build test demo bench clean

deps:
	@scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/bh35q --demo

bench: deps
	scripts/bench.sh

clean:
	rm -rf $(BUILD)
