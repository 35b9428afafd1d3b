# make run   : install what is missing, build Release, start Quorlin
# make test  : install what is missing, build, run every test
# make bench : build Release and run the benchmarks
BUILD ?= build
RELEASE ?= build-release
JOBS ?= $(shell nproc)
DEPS_STAMP := .cache/deps-installed

.PHONY: run test bench build deps clean format fuzz

deps: $(DEPS_STAMP)
$(DEPS_STAMP): scripts/install-deps.sh
	./scripts/install-deps.sh
	@mkdir -p .cache && touch $@

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	./scripts/run-tests.sh $(BUILD)

$(RELEASE)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BUILD_TESTS=OFF

run: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target quorlin
	./scripts/run-app.sh $(RELEASE)/quorlin

bench: deps $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)
	./scripts/run-benchmarks.sh $(RELEASE)

fuzz: deps
	./scripts/run-fuzzers.sh

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(RELEASE) build-fuzz
