# Front door: `make` builds, `make test` runs every test, `make run` runs the
# client against the reference server, `make bench` prints the benchmark figures.
BUILD   ?= build
BENCH   ?= build-release
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
GEN     := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all configure test run suite bench clean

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

# The whole suite against the bundled server, with both reports in the build
# folder; the status is pisuite's.
suite: all
	$(BUILD)/pisuite --reference --junit $(BUILD)/report.xml --json $(BUILD)/report.json

bench:
	@test -f $(BENCH)/CMakeCache.txt || cmake -S . -B $(BENCH) $(GEN) \
	  -DCMAKE_BUILD_TYPE=Release -DPI_BUILD_BENCH=ON -DPI_BUILD_TESTS=OFF
	cmake --build $(BENCH) -j $(JOBS)
	@sh bench/run.sh $(BENCH)

clean:
	rm -rf $(BUILD) $(BENCH)
