# Front door: `make` builds, `make test` runs every test, `make run` runs the
# client against the reference server, `make bench` prints the benchmark figures.
BUILD   ?= build
BENCH   ?= build-release
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
GEN     := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all configure test run bench clean sanitize fuzz

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(GEN)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The build's own lines go to standard error, so that standard output carries
# the client's lines alone.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) >&2
	@sh examples/run.sh $(BUILD)

bench:
	@test -f $(BENCH)/CMakeCache.txt || cmake -S . -B $(BENCH) $(GEN) \
	  -DCMAKE_BUILD_TYPE=Release -DPI_BUILD_BENCH=ON -DPI_BUILD_TESTS=OFF
	cmake --build $(BENCH) -j $(JOBS)
	@sh bench/run.sh $(BENCH)

# Every test suite under AddressSanitizer and UndefinedBehaviorSanitizer (any
# finding fails the run), then the server's tests under ThreadSanitizer, each
# in a build folder of its own, with Clang.
SAN_CXX    ?= clang++
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
SAN_FLAGS  := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

sanitize:
	@test -f $(ASAN_BUILD)/CMakeCache.txt || cmake -S . -B $(ASAN_BUILD) $(GEN) \
	  -DCMAKE_CXX_COMPILER=$(SAN_CXX) -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)"
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	@test -f $(TSAN_BUILD)/CMakeCache.txt || cmake -S . -B $(TSAN_BUILD) $(GEN) \
	  -DCMAKE_CXX_COMPILER=$(SAN_CXX) -DPI_CLIENT=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD)/tests/server && TSAN_OPTIONS=halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Each libFuzzer harness for FUZZ_SECONDS from its seed corpus in
# tests/fuzz/corpus/NAME (read only: what it finds goes to the build folder).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZERS      := lang_fuzz_definition server_fuzz_framer server_fuzz_request client_fuzz_response

fuzz:
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || cmake -S . -B $(FUZZ_BUILD) $(GEN) \
	  -DCMAKE_CXX_COMPILER=$(SAN_CXX) -DPI_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZERS)
	@for name in $(FUZZERS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name && \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s" && \
	  $(FUZZ_BUILD)/tests/*/$$name -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/$$name- \
	    $(FUZZ_BUILD)/corpus/$$name tests/fuzz/corpus/$$name 2>$(FUZZ_BUILD)/$$name.log || \
	  { tail -n 60 $(FUZZ_BUILD)/$$name.log; exit 1; }; \
	  grep -E '^(stat::number_of_executed_units|stat::new_units_added)' $(FUZZ_BUILD)/$$name.log; \
	done

clean:
	rm -rf $(BUILD) $(BENCH) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
