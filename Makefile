# Set-up on a fresh Debian machine: `make run`, then `make test`, in any order
# and as often as wanted. libopenblas-pthread-dev holds the static OpenBLAS
# that the program links.
DEPS := cmake g++ make libopenblas-dev libopenblas-pthread-dev liblapack-dev libblas-dev libgtest-dev gfortran
# The fuzz harnesses also need clang and its libFuzzer and sanitizer runtimes.
FUZZ_DEPS := clang libclang-rt-14-dev
JOBS := $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" -ne 0 ] && echo sudo)
# make fuzz: seconds per harness; make fuzz-short: inputs per harness.
FUZZ_SECONDS := 600
FUZZ_RUNS := 10000

.PHONY: deps fuzz-deps build test test-asan fuzz-build fuzz fuzz-short run clean

# Installs the Debian packages of $(1) that are missing.
install_missing = @missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && $(SUDO) apt-get install -y $$missing; \
	fi

deps:
	$(call install_missing,$(DEPS))

fuzz-deps: deps
	$(call install_missing,$(FUZZ_DEPS))

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
	cmake --build build -j$(JOBS)

test: build
	cd build && ctest --output-on-failure -j$(JOBS)

# The unit tests again under the address and undefined-behaviour sanitizers.
test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMV_SANITIZE=ON
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ctest --output-on-failure -j$(JOBS)

# The libFuzzer harnesses of fuzz/, built with clang in build-fuzz/.
fuzz-build: fuzz-deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMV_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j$(JOBS)

# Each harness for FUZZ_SECONDS seconds (make fuzz FUZZ_SECONDS=3600).
fuzz: fuzz-build
	bash fuzz/run.sh build-fuzz seconds $(FUZZ_SECONDS)

# Each harness for FUZZ_RUNS inputs from its seeds: the short step of CI.
fuzz-short: fuzz-build
	bash fuzz/run.sh build-fuzz runs $(FUZZ_RUNS)

run: build
	@if [ ! -x build/morvelantix ]; then echo "the program build/morvelantix is not built yet"; exit 1; fi
	cd examples && ../build/morvelantix < dialogue.txt
	@echo
	@echo "The estimates are the last 'new G' and 'new parameters' lines above;"
	@echo "the solutions of the equations are in examples/solutions."

clean:
	rm -rf build build-asan build-fuzz
