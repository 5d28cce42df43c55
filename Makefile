# The two set-up commands: `make run` and `make test`. Both install what is
# missing first, so they work on a fresh Debian 12 machine.
BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
GENERATOR  := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build window san-build run test test-unit test-san fuzz bench install clean

all: build

deps:
	tools/install-deps

configure: deps
	@[ -f $(BUILD)/CMakeCache.txt ] || cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The window program and what it links, nothing else: a first `make run`
# shows the window without building every test first.
window: configure
	cmake --build $(BUILD) -j $(JOBS) --target destreak

# The window program as the build makes it (app/CMakeLists.txt); a test
# (tests/app/make_run_test.sh) checks that this is the path built.
WINDOW_PROGRAM = $(BUILD)/app/destreak

run: window
	$(WINDOW_PROGRAM)

# Every test: the main build's tests (the real-window ones under Xvfb), then the
# Qt-free tests under the sanitizers, then a bounded fuzzing run of the codec.
test: test-unit test-san fuzz

test-unit: build
	tools/with-xvfb ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

san-build: deps
	@[ -f $(SAN_BUILD)/CMakeCache.txt ] || CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) $(GENERATOR) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDESTREAK_CORE_ONLY=ON -DDESTREAK_SANITIZE=ON -DDESTREAK_FUZZ=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)

# The tables of figures on generated star fields (elongation, flux, stars
# kept, one field after another) are checked in the plain tree; under the
# sanitizers they would take the star code through the paths the smaller
# star tests already take it, at several times the time.
SAN_SKIP := ^(Lengths/SummedTrail|Fields/FluxKept|Kinds/TurningField|Trails/MaskedTrail|FieldMap[.]|RealFrames|UntrailedField)

test-san: san-build
	ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS) -LE fuzz-run -E '$(SAN_SKIP)'

# Every fuzzer at once, so that the stage takes about FUZZ_SECONDS however
# many readers there are (on few cores each one simply runs fewer inputs).
fuzz: san-build
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --test-dir $(SAN_BUILD) --output-on-failure -L fuzz-run -j 64

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

install: build
	cmake --install $(BUILD) --prefix $(or $(PREFIX),/usr/local)

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
