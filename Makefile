# The two set-up commands: `make test` and `make demo`; `make bench` for the benchmarks.
ASAN_DIR    ?= build/asan
RELEASE_DIR ?= build/release
JOBS        ?= $(shell nproc)
CMAKE_GEN   := -G Ninja

.PHONY: deps test demo bench asan release clean

deps:
	@bash scripts/install-deps.sh

asan: deps
	cmake -S . -B $(ASAN_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DYALO_SANITIZE=ON -DYALO_BUILD_TESTS=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)

test: asan
	cd $(ASAN_DIR) && ctest --output-on-failure -j $(JOBS) --repeat until-pass:2 $(CTEST_ARGS)

release: deps
	cmake -S . -B $(RELEASE_DIR) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DYALO_SANITIZE=OFF -DYALO_BUILD_TESTS=ON -DYALO_BUILD_BENCH=ON
	cmake --build $(RELEASE_DIR) -j $(JOBS)

demo: release
	bash scripts/demo.sh $(RELEASE_DIR)

bench: release
	bash scripts/bench.sh $(RELEASE_DIR)

clean:
	rm -rf build
