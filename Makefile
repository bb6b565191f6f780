# Set-up on a fresh Debian machine: `make run` or `make test`.
DEPS := cmake g++ make libopenblas-dev liblapack-dev libblas-dev libgtest-dev gfortran
JOBS := $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" -ne 0 ] && echo sudo)

.PHONY: deps build test test-asan run clean

deps:
	@missing=""; for p in $(DEPS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  $(SUDO) apt-get update && $(SUDO) apt-get install -y $$missing; \
	fi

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

run: build
	@if [ ! -x build/morvelantix ]; then echo "the program build/morvelantix is not built yet"; exit 1; fi
	cd examples && ../build/morvelantix < dialogue.txt
	@echo
	@echo "The estimates are the last 'new G' and 'new parameters' lines above;"
	@echo "the solutions of the equations are in examples/solutions."

clean:
	rm -rf build build-asan
