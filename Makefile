# Entry points. Every target first makes sure the Debian packages it needs are
# installed (scripts/setup-deps is idempotent and quick once they are).
JOBS ?= $(shell nproc)
BUILD ?= build
TSAN_BUILD ?= build-tsan
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
CMAKE_FLAGS ?=

.PHONY: all deps configure build test test-main test-tsan test-asan test-fuzz run install clean \
        tsan-build asan-build fuzz-build \
        bench-calc bench-link bench-start bench-run bench-steps bench-protocol bench-archive bench-scan \
        bench-server bench-start-archive \
        fuzz screenshots package

all: build

deps:
	@./scripts/setup-deps

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The whole suite, then the link, procedure and laboratory-server tests again
# under ThreadSanitizer, then every test that needs no window under
# AddressSanitizer and UndefinedBehaviorSanitizer, then every fuzz target built
# with clang and run for a few seconds from its corpus. The three other builds
# compile while the main suite runs, at idle priority (scripts/test-all).
test: deps
	@BUILD=$(BUILD) ./scripts/test-all

test-main: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

tsan-build: deps
	@cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLIBRATO_SANITIZE=thread \
	  -DLIBRATO_WITH_APP=OFF -DLIBRATO_WITH_BENCH=OFF >/dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS)

test-tsan: tsan-build
	@cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600 -L 'link|procedure|server'

# Undefined behaviour stops the test (no recovery), as a memory fault does.
asan-build: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DLIBRATO_SANITIZE=address,undefined \
	  -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all -DCMAKE_C_FLAGS=-fno-sanitize-recover=all \
	  -DLIBRATO_WITH_APP=OFF -DLIBRATO_WITH_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

test-asan: asan-build
	@cd $(ASAN_BUILD) && ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1" \
	  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
	  ctest --output-on-failure -j $(JOBS) --timeout 600

# A fuzz target that no longer builds, or crashes at once, fails the suite.
fuzz-build: deps
	@FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_BUILD_ONLY=1 JOBS=$(JOBS) \
	  FUZZ_CMAKE_FLAGS="$(CMAKE_FLAGS)" ./tests/fuzz/run.sh

test-fuzz: deps
	@FUZZ_BUILD=$(FUZZ_BUILD) FUZZ_SECONDS=$${FUZZ_SECONDS:-3} JOBS=$(JOBS) \
	  FUZZ_CMAKE_FLAGS="$(CMAKE_FLAGS)" ./tests/fuzz/run.sh

run: build
	@./scripts/run

# The Debian packages: $(BUILD)/librato_<version>_<arch>.deb and
# $(BUILD)/librato-training_<version>_<arch>.deb.
package: build
	@cd $(BUILD) && cpack -G DEB

bench-calc: build
	@$(BUILD)/bench/calc/bench_calc

bench-link: build
	@./bench/link/run.sh $(BUILD)

bench-start: build
	@./bench/start/run.sh $(BUILD)

bench-start-archive: build
	@./bench/start/archive.sh $(BUILD)

bench-run: build
	@./bench/run/run.sh $(BUILD)

bench-steps: build
	@./bench/steps/run.sh $(BUILD)

bench-protocol: build
	@./bench/protocol/run.sh $(BUILD)

bench-archive: build
	@./bench/archive/run.sh $(BUILD)

bench-scan: build
	@./bench/scan/run.sh $(BUILD)

bench-server: build
	@./bench/server/run.sh $(BUILD)

fuzz: deps
	@FUZZ_BUILD=$(FUZZ_BUILD) JOBS=$(JOBS) FUZZ_CMAKE_FLAGS="$(CMAKE_FLAGS)" ./tests/fuzz/run.sh

screenshots: build
	@./scripts/screenshots $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-repro $(TSAN_BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
