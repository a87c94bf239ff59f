# Front door: `make run` builds and starts Morvex, `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build install demo run test test-fast test-asan fuzz fuzz-smoke bench bench-long clean
FUZZ_SECONDS ?= 10

all: build

deps:
	scripts/install-deps.sh build

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# make install PREFIX=/usr/local (the default) puts morvex and morvex(1) in place.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# make run ARGS='-b 115200 /dev/ttyUSB0' passes the arguments on.
ARGS ?=
run: build
	./$(BUILD)/morvex $(ARGS)

# A local BBS with a shell and lrzsz, and Morvex set to dial it: see README.
demo: build
	scripts/install-deps.sh test
	scripts/demo.sh $(BUILD)/morvex

# A failing test does not keep the fuzz smoke from running; make test fails all the same.
test: build
	scripts/install-deps.sh test
	status=0; ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) || status=$$?; \
	$(MAKE) fuzz-smoke && exit $$status

# The tests that need no real peer and no tmux, in seconds: for the edit-and-run loop.
test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L fast

test-asan:
	$(MAKE) build BUILD=build-asan CMAKE_FLAGS=-DMORVEX_SANITIZE=ON
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# Every fuzz target under libFuzzer with ASan and UBSan, FUZZ_SECONDS each (10 in make test).
fuzz-smoke:
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	      -DMORVEX_FUZZ=ON -DMORVEX_FUZZ_SECONDS=$(FUZZ_SECONDS) >/dev/null
	cmake --build build-fuzz -j $(JOBS)
	cd build-fuzz && ctest --output-on-failure -j $(JOBS)

fuzz:
	$(MAKE) fuzz-smoke FUZZ_SECONDS=600

# The default set, within five minutes, ending in one table of Morvex's figures beside its
# peers'; bench-long has the long runs (memory over hours' worth, the noisy-line matrix, the
# in-process YMODEM rounds).
bench: build
	scripts/install-deps.sh bench
	./$(BUILD)/bench/morvex_bench

bench-long: build
	scripts/install-deps.sh bench
	./$(BUILD)/bench/morvex_bench --long

clean:
	rm -rf build build-asan build-fuzz
