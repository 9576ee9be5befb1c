# make run   builds everything and starts the program
# make test  builds everything and runs every test (unit, sanitizer build, page, end-to-end,
#            and a short fuzzing run of every reader on its seeds)
SHELL := /bin/bash
JOBS ?= $(shell nproc)
UI_STAMP := ui/dist/index.html
# Seconds per fuzz target in `make test`: enough to replay the seeds and catch a reader that
# starts to crash; scripts/fuzz-*.sh run for minutes when called on their own.
TEST_FUZZ_SECONDS ?= 6

.PHONY: all setup ui build build-asan testhost run test test-format test-unit test-asan test-ui test-e2e test-fuzz bench clean format

all: build

setup:
	bash scripts/setup.sh

# The page is built again only when one of its inputs is newer than the built page.
UI_INPUTS := $(shell find ui/src -type f 2>/dev/null) $(wildcard ui/index.html ui/vite.config.ts \
	ui/tsconfig.json ui/package.json ui/package-lock.json)

ui: $(UI_STAMP)

$(UI_STAMP): $(UI_INPUTS) | setup
	cd ui && npm run build

build: ui
	cmake --preset dev
	cmake --build --preset dev -j $(JOBS)

build-asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)

testhost: build

run: build
	./build/bin/tarravel

# C++ sources must match .clang-format (Debian's clang-format 14); `make format` rewrites them.
CXX_SOURCES = $(shell git ls-files '*.cpp' '*.h')
test-format:
	@clang-format-14 --dry-run --Werror $(CXX_SOURCES) && echo "C++ formatting ok"

format:
	clang-format-14 -i $(CXX_SOURCES)
	cd ui && npx prettier --write .

test-unit: build
	ctest --preset dev

test-asan: build-asan
	ASAN_OPTIONS=detect_leaks=1 ctest --preset asan

test-ui: ui
	@if [ -f ui/package.json ]; then cd ui && npm test; fi

test-e2e: build
	bash scripts/e2e.sh
	bash scripts/smoke-window.sh

test-fuzz: setup
	FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) bash scripts/fuzz-library.sh
	FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) bash scripts/fuzz-media.sh
	FUZZ_SECONDS=$(TEST_FUZZ_SECONDS) bash scripts/fuzz-acquisition.sh

test: test-format test-unit test-asan test-ui test-e2e test-fuzz
	@echo "All test suites passed."

bench: build
	bash scripts/bench.sh

clean:
	rm -rf build build-asan build-release build-fuzz build-*-fuzz ui/dist
