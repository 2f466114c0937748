# Velmora: `make run` and `make test` do all set-up on a fresh Debian 12 machine.

PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test test-release test-asan fuzz fuzz-long bench bench-peers bench-huge bench-batch install clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	@test -f build/release/build.ninja || cmake --preset release
	cmake --build --preset release

run: build
	@scripts/run.sh build/release

test: test-release test-asan

test-release: build
	ctest --preset release

test-asan: deps
	@test -f build/asan/build.ninja || cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

fuzz: deps
	@test -f build/fuzz/build.ninja || cmake --preset fuzz
	cmake --build --preset fuzz
	@scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

# The long campaign, outside CI: FUZZ_CPU_MINUTES of CPU time per target
# (several hours in all), growing and minimising fuzz/corpus/ (commit it).
FUZZ_CPU_MINUTES ?= 10
fuzz-long: deps
	@test -f build/fuzz/build.ninja || cmake --preset fuzz
	cmake --build --preset fuzz
	nice -n 19 scripts/run-fuzz-long.sh build/fuzz $(FUZZ_CPU_MINUTES)

bench: build
	build/release/bench/velmora_bench
	@scripts/bench-scale.sh build/release

# Side by side with vipsthumbnail and ImageMagick, which it installs for this
# only; BENCH_ROUNDS runs per tool and input.
BENCH_ROUNDS ?= 5
bench-peers: build
	@scripts/bench-peers.sh build/release $(BENCH_ROUNDS)

# 10000 and 20000 pixels square PNGs beside vipsthumbnail (inputs made here).
bench-huge: build
	@scripts/bench-huge.sh build/release

# Batches of 40 camera JPEGs and of mixed formats beside vipsthumbnail,
# exact and --draft; BENCH_ROUNDS rounds.
bench-batch: build
	@scripts/bench-batch.sh build/release $(BENCH_ROUNDS)

install: build
	cmake --install build/release --prefix $(PREFIX)

clean:
	rm -rf build
