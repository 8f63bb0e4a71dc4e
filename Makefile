# The two set-up commands: `make test` and `make demo`; `make bench` for the benchmarks.
ASAN_DIR    ?= build/asan
RELEASE_DIR ?= build/release
JOBS        ?= $(shell nproc)
# Tests run at least four at a time: the real-time ones mostly wait on their
# peers, so on a machine of one or two cores two at a time left most of it idle.
TEST_JOBS   ?= $(shell echo $$(( $(JOBS) > 4 ? $(JOBS) : 4 )))
CMAKE_GEN   := -G Ninja

.PHONY: deps test demo bench asan release clean fuzz ci-budget install

deps:
	@bash scripts/install-deps.sh

ASAN_CONFIGURE = cmake -S . -B $(ASAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DYALO_SANITIZE=ON -DYALO_BUILD_TESTS=ON

asan: deps
	$(ASAN_CONFIGURE)
	cmake --build $(ASAN_DIR) -j $(JOBS)

test: asan
	bash scripts/run-tests.sh $(ASAN_DIR) $(TEST_JOBS) $(CTEST_ARGS)

RELEASE_CONFIGURE = cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DYALO_SANITIZE=OFF -DYALO_BUILD_TESTS=ON -DYALO_BUILD_BENCH=ON

release: deps
	$(RELEASE_CONFIGURE)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

# The demo builds only what it runs (yalo_demo and the programs and libraries
# it starts, its target's dependencies), not the tests and benchmarks.
demo: deps
	$(RELEASE_CONFIGURE)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target yalo_demo
	bash scripts/demo.sh $(RELEASE_DIR)

bench: release
	bash scripts/bench.sh $(RELEASE_DIR)

# The installation folder from the optimised tree: programs, libraries,
# plug-ins and the add-on side by side, found through $$ORIGIN wherever the
# folder is moved (cmake/YaloInstall.cmake).
PREFIX ?= $(CURDIR)/build/installation
install: deps
	$(RELEASE_CONFIGURE)
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target yalo_installation
	cmake --install $(RELEASE_DIR) --prefix $(PREFIX)

clean:
	rm -rf build

# CI's figures: .ci/run's phases from a fresh clone of the committed head on
# two cores without the compiler cache (scripts/ci-budget.sh).
ci-budget:
	bash scripts/ci-budget.sh

# ThreadSanitizer tree (Debug): builds the tests matched by TSAN_TESTS (a
# CTest regular expression; when empty, the tests labelled "threads") and runs
# them.
TSAN_DIR   ?= build/tsan
TSAN_TESTS ?=
TSAN_SELECT = $(if $(TSAN_TESTS),-R '$(TSAN_TESTS)',-L '^threads$$')

.PHONY: tsan
tsan: deps
	cmake -S . -B $(TSAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DYALO_SANITIZE=OFF -DYALO_TSAN=ON -DYALO_BUILD_TESTS=ON
	@# The programs of the selected tests, from the tree's list of every
	@# test's program (ctest names no command for a program not built yet).
	@tests=$$(cd $(TSAN_DIR) && ctest --show-only=json-v1 $(TSAN_SELECT) | python3 -c 'import json, sys; \
	  print(" ".join(t["name"] for t in json.load(sys.stdin)["tests"]))'); \
	[ -n "$$tests" ] || { echo "tsan: no test matches $(TSAN_SELECT)"; exit 1; }; \
	progs=$$(python3 -c 'import sys; want = set(sys.argv[2:]); \
	  print(" ".join(sorted({p for l in open(sys.argv[1]) if len(l.split()) == 2 \
	    for n, p in [l.split()] if n in want} | want)))' $(TSAN_DIR)/test_programs.txt $$tests); \
	targets=$$(for t in $$progs; do ninja -C $(TSAN_DIR) -t query $$t >/dev/null 2>&1 && echo $$t; done); \
	[ -n "$$targets" ] || { echo "tsan: no program for $(TSAN_SELECT)"; exit 1; }; \
	cmake --build $(TSAN_DIR) -j $(JOBS) --target $$targets
	cd $(TSAN_DIR) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $(TSAN_OPTIONS)" \
	  ctest --output-on-failure -j $(JOBS) $(TSAN_SELECT)

# libFuzzer harnesses of every parser of outside input: each runs
# FUZZ_SECONDS in a clang tree. FUZZ_SECONDS=0 is the regression pass: every
# harness once over its seed corpus, built with a replay main in the sanitizer
# tree of `make test` (no second tree).
FUZZ_DIR     ?= build/fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
ifeq ($(FUZZ_SECONDS),0)
	$(ASAN_CONFIGURE) >/dev/null
	bash scripts/fuzz.sh $(ASAN_DIR) 0 $(JOBS)
else
	bash scripts/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS)
endif
