# The two entry points of the README. Each one installs what it needs first.
JOBS ?= $(shell nproc)

.PHONY: deps run test build bench fuzz clean

deps:
	scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

run: build
	scripts/run

test: deps
	scripts/test

bench: build
	scripts/bench

# The libFuzzer targets, outside the tests: `make fuzz` runs each for a
# minute, scripts/fuzz SECONDS for longer or shorter.
fuzz: deps
	scripts/fuzz

clean:
	rm -rf build
