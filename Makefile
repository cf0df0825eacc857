# Thin driver over CMake. `make`, `make test`, `make demo`, `make bench`, `make install`.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
FUZZ_BUILD  ?= build-fuzz
PREFIX      ?= /usr/local
JOBS        ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_JOBS   ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR   := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build test test-asan demo bench install fuzz clean doc

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON $(CMAKE_FLAGS)

test-asan: $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

demo: build
	@sh tools/demo.sh $(BUILD)

# Portable vs. SSE2 vs. AVX2 throughput of the motion kernels.
bench: build
	$(BUILD)/bench/motion_kernels

# The API reference (Doxygen) of the installed headers: $(BUILD)/doc/html.
doc: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --target doc

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) $(GENERATOR) -DQUARN_FUZZ=ON \
	  -DQUARN_BUILD_TESTS=OFF $(CMAKE_FLAGS)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS,
# FUZZ_JOBS at a time (logs in fuzz-logs/, findings in fuzz-artifacts/).
fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@sh tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
