# make run: install what is missing, build, start the demo receiver
# (ARGS="--name Room --fullscreen" passes options to it).
# make test: install what is missing, build, run every test.
# make bench: the receive-path comparison table (bench/README.md); Release
# build in build-bench. BENCH_LIB_DIR=dir measures the libpravik.so there
# instead of this tree's; BENCH_ARGS adds options of pravik_bench run.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps build run test asan tsan fuzz soak bench install deb clean

all: build

deps:
	@bash scripts/install_deps.sh

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

ARGS ?=
run: build
	./$(BUILD)/pravik_demo $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DPRAVIK_SANITIZE=ON -DPRAVIK_BUILD_BENCH=OFF"

# The same tests under ThreadSanitizer.
tsan:
	$(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRAVIK_TSAN=ON -DPRAVIK_BUILD_BENCH=OFF"

# Every fuzz target built with clang and run for SECONDS seconds each (not
# part of make test); findings become corpus files that make test replays.
SECONDS ?= 60
fuzz: deps
	bash scripts/run_fuzzers.sh $(SECONDS)

# The long forms of the fault and load tests (tests/stress): ten minutes of
# four lossy casts, ten churn rounds, longer slow-peer and hostile runs. Not
# part of make test. PRAVIK_SOAK_SECONDS=N sets the four casts' length.
soak: build
	cd $(BUILD) && PRAVIK_SOAK=1 $(if $(PRAVIK_SOAK_SECONDS),PRAVIK_SOAK_SECONDS=$(PRAVIK_SOAK_SECONDS)) \
	  ./tests/stress/stress_tests

BENCH_BUILD ?= build-bench
BENCH_LIB_DIR ?=
BENCH_ARGS ?=
bench:
	@bash scripts/install_deps.sh bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPRAVIK_BUILD_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target pravik_bench pravik_lib pravik_demo
	@mkdir -p $(BENCH_BUILD)/bench-data
	./$(BENCH_BUILD)/pravik_bench run --data $(BENCH_BUILD)/bench-data \
	  $(if $(BENCH_LIB_DIR),--lib $(abspath $(BENCH_LIB_DIR))/libpravik.so) $(BENCH_ARGS)

# Install into PREFIX (default /usr/local): library, header, programs, manual
# pages, pkg-config file, CMake package and the GStreamer plugin.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package in $(BUILD)/ (dependencies computed by dpkg-shlibdeps).
deb: build
	cd $(BUILD) && cpack -G DEB
	@ls $(BUILD)/pravik_*.deb

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench
