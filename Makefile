# A thin front end over CMake. Every target installs what is missing first.
#   make demo   build the library and the qv tool, run the demo (output in out/)
#   make example  build and run the example hosts (the small one, the real-time one)
#   make test   build and run the whole test suite
#   make test-scalar  build without the x86 kernels and run the test suite
#   make test-noasm  build with the kernels' inline assembly off and run the kernel tests
#   make test-aarch64  cross-build for aarch64 and run the library's tests under qemu
#   make bench  build the benchmarks (default build type) and run them
#   make bench-build-types  check the default build runs the equalizer as fast as Release
#   make asan   run the test suite under AddressSanitizer and UBSan
#   make tsan   run the library's tests (the threads stress test among them) under ThreadSanitizer
#   make memcheck  run the test suite under valgrind memcheck
#   make fuzz   run every libFuzzer target for FUZZ_SECONDS (60) each
#   make test-java  build the Java binding and run its JUnit 5 tests (and the Kotlin example)
#   make test-python  run the Python binding's pytest tests against the build
#   make bench-bindings  time each binding's processing call against the C call, and the batch
#   make install  install the library, headers and a stripped qv under PREFIX (/usr/local)
#   make format reformat the C and C++ sources

BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 4)
CMAKE_FLAGS ?=
# The benchmark runs pinned to one core (the last one unless BENCH_CPU says).
BENCH_CPU ?= $(shell echo $$(( $$(nproc 2>/dev/null || echo 1) - 1 )))
BENCH_PIN ?= taskset -c $(BENCH_CPU)

.PHONY: all deps configure build install demo example test test-scalar test-noasm test-aarch64 test-java test-python bench bench-build-types bench-bindings asan tsan memcheck fuzz format clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX) --strip

demo: build
	bash scripts/demo.sh $(BUILD) out/demo

example: build
	$(BUILD)/examples/qv_example
	$(BUILD)/examples/qv_example_realtime

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The equalizer on its scalar path only, as on a processor without kernels.
test-scalar: deps
	cmake -S . -B build-scalar -DQV_X86_KERNELS=OFF $(CMAKE_FLAGS)
	cmake --build build-scalar -j $(JOBS)
	cd build-scalar && ctest --output-on-failure -j $(JOBS)

# The kernels' tests with their inline assembly off (eq_platform.h): the
# generic C++ runs in its place and must give the plain loop's bits too.
test-noasm: deps
	cmake -S . -B build-noasm -DQV_KERNEL_ASM=OFF $(CMAKE_FLAGS)
	cmake --build build-noasm -j $(JOBS) --target test_eq_engine test_eq_golden test_eq_fenv
	cd build-noasm && ctest --output-on-failure -j $(JOBS) -R '^Kernels/Eq|^EqGolden'

# The library and its tests for aarch64 Linux (no command-line tool: its
# libraries are not in the cross sysroot), run under qemu-user by ctest.
AARCH64_BUILD ?= build-aarch64
AARCH64_SYSROOT ?= $(AARCH64_BUILD)/sysroot
test-aarch64:
	@JOBS=$(JOBS) bash scripts/install-deps.sh --aarch64 $(AARCH64_SYSROOT)
	cmake -S . -B $(AARCH64_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-aarch64-linux-gnu.cmake \
		-DQV_CROSS_SYSROOT=$(abspath $(AARCH64_SYSROOT)) -DQV_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build $(AARCH64_BUILD) -j $(JOBS)
	cd $(AARCH64_BUILD) && ctest --output-on-failure -j $(JOBS)

# The Java binding in a build of its own: the library, the JNI glue, the jars
# and the C reference program, without the C tests and the tool.
BUILD_JAVA ?= build-java
test-java: deps
	cmake -S . -B $(BUILD_JAVA) -DQV_BUILD_JAVA=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD_JAVA) -j $(JOBS)
	sh $(BUILD_JAVA)/bindings/java/run-tests.sh
	if [ -f $(BUILD_JAVA)/bindings/java/run-kotlin-example.sh ]; then \
		sh $(BUILD_JAVA)/bindings/java/run-kotlin-example.sh; fi

# The Python binding against the build: Debian's interpreter, which has
# Debian's numpy, cffi, soundfile and dask (another python3 on PATH may not).
PYTHON ?= /usr/bin/python3
test-python: build
	cd bindings/python && QV_LIBRARY=$(abspath $(BUILD))/libqv.so QV_CLI=$(abspath $(BUILD))/tools/qv \
		QV_REFERENCE=$(abspath $(BUILD))/bindings/qv_binding_reference PYTHONPATH=$(CURDIR)/bindings/python \
		$(PYTHON) -m pytest -q -p no:cacheprovider

bench-bindings: build test-java
	bash scripts/bench-bindings.sh $(BUILD) $(BUILD_JAVA)

bench: deps
	cmake -S . -B build-bench -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	$(BENCH_PIN) build-bench/bench/qv_bench

bench-build-types: deps
	JOBS=$(JOBS) bash scripts/bench-build-types.sh

asan: deps
	cmake -S . -B build-asan -DQV_SANITIZE=ON -DQV_WERROR=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# The library's tests under ThreadSanitizer (the tool and its tests are left
# out: they run no threads of the library). Any report fails the run.
tsan: deps
	cmake -S . -B build-tsan -DQV_TSAN=ON -DQV_BUILD_TOOLS=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:abort_on_error=1 ctest --output-on-failure -j $(JOBS)

memcheck: build
	bash scripts/memcheck.sh $(BUILD)

FUZZ_SECONDS ?= 60
fuzz: deps
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

format:
	clang-format -i include/*.h src/*.h src/*.cpp src/eq/*.h src/eq/*.cpp tests/*.cpp tests/*.c examples/*.c \
		$(wildcard tools/*.cpp tools/*.h bench/*.cpp bench/*.h fuzz/*.cpp fuzz/*.h)

clean:
	rm -rf $(BUILD) build-scalar build-noasm build-bench build-bench-release build-asan build-tsan \
		build-fuzz $(AARCH64_BUILD) $(BUILD_JAVA) out
