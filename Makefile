# Front door: `make` builds, `make test` runs every test, `make run` runs the
# client against the reference server, `make bench` prints the benchmark
# figures; `make help` lists every target. Each target first makes sure that
# the Debian packages it needs are there (tools/deps.sh).
BUILD   ?= build
BENCH   ?= build-release
INSTALL_BUILD ?= build-install
PACKAGE_BUILD ?= build-package
PREFIX  ?= /usr/local
DESTDIR ?=
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
GEN     := -G Ninja

# The Debian packages each kind of target needs; a target checks the lists it
# uses, so a new kind of target adds a list here and names it in its recipe.
# CLI11 (header only) reads the command lines of piserver and pisuite.
DEPS_BUILD   := g++ cmake ninja-build libcli11-dev
# Headless chromium renders the HTML report in its test and for
# report-screenshot.
DEPS_TEST    := libgtest-dev libgmock-dev chromium
DEPS_SUITE   := pkg-config libxml2-dev nlohmann-json3-dev
DEPS_PACKAGE := dpkg-dev file
DEPS_SANITIZE := clang libclang-rt-dev
DEPS_BENCH   := lua5.4
DEPS_ALL     := $(DEPS_BUILD) $(DEPS_TEST) $(DEPS_SUITE) $(DEPS_PACKAGE) $(DEPS_SANITIZE) $(DEPS_BENCH)

# $(call deps,PACKAGES): installs or names the missing packages, or stops.
deps = sh tools/deps.sh $(1)

# $(call configure,FOLDER,OPTIONS): configures FOLDER unless it holds a
# generated build file; what a failed configure left behind is removed first,
# so that a configure that failed (a missing package, say) is simply redone.
configure = if [ ! -f $(1)/build.ninja ] && [ ! -f $(1)/Makefile ]; then \
	  rm -rf $(1)/CMakeCache.txt $(1)/CMakeFiles; \
	  cmake -S . -B $(1) $(GEN) $(2); fi

# The folder `make` and `make test` build in holds everything, tests
# included; `make run` may have configured it without them first.
FULL_OPTIONS := -DPI_BUILD_TESTS=ON -UPI_SUITE
RUN_OPTIONS  := -DPI_BUILD_TESTS=OFF -DPI_SUITE=OFF

.PHONY: all deps configure test run suite report-screenshot bench install install-check package package-check \
        sanitize fuzz help clean

all: configure ## build everything, tests included, in build/
	cmake --build $(BUILD) -j $(JOBS)

deps: ## check for every Debian package any target needs; install the missing ones as root
	@$(call deps,$(DEPS_ALL))

configure: ## configure build/ (again, when it has no build file)
	@$(call deps,$(DEPS_BUILD) $(DEPS_TEST) $(DEPS_SUITE))
	@$(call configure,$(BUILD),$(FULL_OPTIONS))
	@grep -q '^PI_BUILD_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || \
	  cmake -S . -B $(BUILD) $(FULL_OPTIONS)

test: all ## build and run every test
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Everything but the client's lines goes to standard error, the build's and
# the configure's included, so that standard output carries the client's
# lines alone. Only the two programs are built, without any test framework.
run: ## build piclient and piserver, start the server, run the client against it
	@$(call deps,$(DEPS_BUILD)) >&2
	@$(call configure,$(BUILD),$(RUN_OPTIONS)) >&2
	@cmake --build $(BUILD) -j $(JOBS) --target piclient piserver >&2
	@sh examples/run.sh $(BUILD)

# The whole suite against the bundled server, with its reports in the build
# folder; the status is pisuite's. Builds the three programs it runs only.
suite: ## build pisuite, run the whole suite against our server, write build/report.xml, .json and .html
	@$(call deps,$(DEPS_BUILD) $(DEPS_SUITE)) >&2
	@$(call configure,$(BUILD),$(RUN_OPTIONS) -DPI_SUITE=ON) >&2
	@grep -q '^PI_SUITE:BOOL=ON' $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DPI_SUITE=ON >&2
	@cmake --build $(BUILD) -j $(JOBS) --target pisuite piclient piserver >&2
	$(BUILD)/pisuite --reference --junit $(BUILD)/report.xml --json $(BUILD)/report.json \
	  --html $(BUILD)/report.html

# The HTML report of a fresh `make suite` (whatever its outcome) drawn by
# headless chromium, in a profile folder of its own, within a minute.
report-screenshot: ## run the suite, draw build/report.html into build/report.png
	@$(call deps,chromium) >&2
	@$(MAKE) --no-print-directory suite JOBS=$(JOBS) || [ -f $(BUILD)/report.html ]
	@profile=$$(mktemp -d) && \
	  timeout 60 chromium --headless --disable-gpu --no-sandbox --no-first-run --hide-scrollbars \
	    --user-data-dir="$$profile" --window-size=1280,2400 \
	    --screenshot="$(abspath $(BUILD))/report.png" "file://$(abspath $(BUILD))/report.html" \
	    >/dev/null 2>&1; status=$$?; rm -rf "$$profile"; \
	  [ $$status -eq 0 ] && echo "wrote $(BUILD)/report.png" || \
	  { echo "chromium could not draw $(BUILD)/report.html" >&2; exit 1; }

bench: ## build in Release and print the benchmark figures
	@$(call deps,$(DEPS_BUILD) $(DEPS_SUITE) $(DEPS_BENCH))
	@$(call configure,$(BENCH),-DCMAKE_BUILD_TYPE=Release -DPI_BUILD_BENCH=ON -DPI_BUILD_TESTS=OFF)
	cmake --build $(BENCH) -j $(JOBS)
	@sh bench/run.sh $(BENCH)

# A Release build of its own for installing, configured for PREFIX each time.
install: ## install the stripped programs, man pages, completions and definitions (PREFIX, DESTDIR)
	@$(call deps,$(DEPS_BUILD) $(DEPS_SUITE))
	@$(call configure,$(INSTALL_BUILD),-DCMAKE_BUILD_TYPE=Release -DPI_BUILD_TESTS=OFF)
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(INSTALL_BUILD) -j $(JOBS)
	DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD) --strip

install-check: ## install into a scratch folder and run an installed session there
	@rm -rf $(INSTALL_BUILD)/root
	@$(MAKE) --no-print-directory install DESTDIR=$(CURDIR)/$(INSTALL_BUILD)/root
	@sh tools/installed-check.sh $(INSTALL_BUILD)/root$(PREFIX) $(PREFIX)

package: ## build the Debian package (.deb) in build-package/
	@$(call deps,$(DEPS_BUILD) $(DEPS_SUITE) $(DEPS_PACKAGE))
	@$(call configure,$(PACKAGE_BUILD),-DCMAKE_BUILD_TYPE=Release -DPI_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX=/usr)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	cd $(PACKAGE_BUILD) && cpack -G DEB

package-check: package ## unpack the .deb into a scratch root and run an installed session there
	@sh tools/package-check.sh $(PACKAGE_BUILD)

help: ## list the targets
	@sed -n 's/^\([a-z-]*\):.*## \(.*\)$$/\1\t\2/p' Makefile | \
	  awk -F '\t' '{ printf "  make %-14s %s\n", $$1, $$2 }'

clean: ## remove every build folder
	rm -rf $(BUILD) $(BENCH) $(INSTALL_BUILD) $(PACKAGE_BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)

# Every test suite under AddressSanitizer and UndefinedBehaviorSanitizer (any
# finding fails the run), then the server's tests under ThreadSanitizer, each
# in a build folder of its own, with Clang.
SAN_CXX    ?= clang++
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
SAN_FLAGS  := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer

sanitize: ## every test suite under ASan and UBSan, then the server's under TSan
	@$(call deps,$(DEPS_BUILD) $(DEPS_TEST) $(DEPS_SUITE) $(DEPS_SANITIZE))
	@$(call configure,$(ASAN_BUILD),-DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SAN_FLAGS)")
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	@$(call configure,$(TSAN_BUILD),-DCMAKE_CXX_COMPILER=$(SAN_CXX) -DPI_CLIENT=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread")
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD)/tests/server && TSAN_OPTIONS=halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

# Each libFuzzer harness for FUZZ_SECONDS from its seed corpus in
# tests/fuzz/corpus/NAME (read only: what it finds goes to the build folder).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZERS      := lang_fuzz_definition server_fuzz_framer server_fuzz_request client_fuzz_response

fuzz: ## each libFuzzer harness for FUZZ_SECONDS (default 60) from its seed corpus
	@$(call deps,$(DEPS_BUILD) $(DEPS_TEST) $(DEPS_SUITE) $(DEPS_SANITIZE))
	@$(call configure,$(FUZZ_BUILD),-DCMAKE_CXX_COMPILER=$(SAN_CXX) -DPI_FUZZ=ON)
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

