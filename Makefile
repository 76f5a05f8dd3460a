# make demo   builds and runs the demo
# make test   builds and runs every test (native and Python, every Python found)
# make bench  builds and runs the benchmarks
# make check-locks  compiles library and extension with clang++ -Wthread-safety -Werror
# make test-target  runs the tests on the deployed target (32-bit ARM, CPython 3.14, musl) under qemu-arm
# make compare-searches OLD=<git rev> [SEEDS=4]  runs every sheet search on a build of OLD and on this tree's, over SEEDS seeds
BUILD ?= build/native
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: deps native test test-native test-python test-target demo bench check-locks compare-searches clean

deps:
	@bash scripts/deps.sh

native: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)

test-native: native
	cd $(BUILD) && ctest --output-on-failure -j $$(nproc)

test-python: deps
	bash scripts/py_test.sh

test: test-native test-python

test-target:
	bash scripts/target/test.sh

demo: native
	@bash scripts/demo.sh

bench: native
	@for b in $(BUILD)/*_bench; do echo "== $$b"; $$b; done
	@bash scripts/py_bench.sh

check-locks: deps
	@bash scripts/check_locks.sh

SEEDS ?= 4
compare-searches: deps
	@test -n "$(OLD)" || { echo "usage: make compare-searches OLD=<git rev> [SEEDS=$(SEEDS)]" >&2; exit 2; }
	@bash scripts/compare_searches.sh "$(OLD)" "$(SEEDS)"

clean:
	rm -rf build
