# make run   : install what is missing, build Release, start Quorlin
# make test  : install what is missing, build, run every test
# make bench : build Release and run the benchmarks
# make test-asan : build with AddressSanitizer + UndefinedBehaviorSanitizer in build-asan, run every test
# make test-tsan : build with ThreadSanitizer in build-tsan, run the tests labelled "threads"
BUILD ?= build
RELEASE ?= build-release
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
DEPS_STAMP := .cache/deps-installed

.PHONY: run test bench build deps clean format fuzz test-asan test-tsan sync-backend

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

# Sanitizer folders configure once and leave the benchmarks out; the test environment (tests/CMakeLists.txt)
# sets the sanitizer options and suppressions.
$(ASAN_BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_SANITIZE=address -DQUORLIN_BUILD_BENCH=OFF

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	./scripts/run-tests.sh $(ASAN_BUILD)

$(TSAN_BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLIN_SANITIZE=thread -DQUORLIN_BUILD_BENCH=OFF

test-tsan: deps $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target thread_tests
	./scripts/run-tests.sh $(TSAN_BUILD) -L threads

fuzz: deps
	./scripts/run-fuzzers.sh

format:
	find src tests bench -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(RELEASE) $(ASAN_BUILD) $(TSAN_BUILD) build-fuzz

# The loopback sync backend on a private PostgreSQL, for syncing copies of the app by hand (docs/ARCHITECTURE.md,
# "Library sync"). USERS: space-separated email:password pairs who can sign in.
USERS ?=
sync-backend: $(BUILD)/build.ninja
	@test -n "$(USERS)" || { echo 'Name who can sign in: make sync-backend USERS="you@example.com:a-password"'; exit 2; }
	cmake --build $(BUILD) -j $(JOBS) --target quorlin_sync_backend
	$(BUILD)/tests/quorlin_sync_backend --config-out $(BUILD)/sync-backend.json $(foreach u,$(USERS),--user $(u))
