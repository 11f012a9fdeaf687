# Thin wrapper over CMake. `make test` and `make run` install what a fresh Debian 12 machine lacks.
BUILD ?= build
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
PACKAGES := cmake g++ pkg-config qt6-base-dev qt6-base-dev-tools libssl-dev openssl libengine-gost-openssl libzip-dev zip unzip mdbtools mdbtools-dev libgtest-dev libgmock-dev xvfb xauth fonts-dejavu-core fonts-wine qt6-translations-l10n libnautilus-extension-dev locales

.PHONY: all deps locale configure build test run bench clean fuzz install uninstall

all: build

deps:
	@missing=$$(for p in $(PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Installing: $$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $(PACKAGES); \
	  else \
	    echo "Missing Debian packages. Run as root:"; \
	    echo "apt-get install -y --no-install-recommends $(PACKAGES)"; \
	    exit 1; \
	  fi; \
	fi

# The tests run code in the users' locale too (decimal comma, Russian system texts); the demo does not.
locale: deps
	@if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "Generating the ru_RU.UTF-8 locale"; \
	    sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen; \
	    grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen; \
	    locale-gen; \
	  else \
	    echo "The ru_RU.UTF-8 locale is missing. Run as root:"; \
	    echo "sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen && locale-gen"; \
	    exit 1; \
	  fi; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: locale build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The demo needs the program, its tools and the demo maker only; the tests and benchmarks are
# left to `make test`. The build's output goes to a log; its errors are shown when it fails.
DEMO_TARGET := orvane_demo
RUN_LOG = $(BUILD)/make-run.log
run: deps
	@mkdir -p $(BUILD)
	@echo "Building the program, its tools and the demo maker in $(BUILD) (output in $(RUN_LOG))..."
	@{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo && \
	   cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGET); } > $(RUN_LOG) 2>&1 || \
	 { grep -E -A6 'error|Error|undefined reference' $(RUN_LOG) | head -n 200; \
	   echo "The build failed; the whole output is in $(RUN_LOG)."; exit 1; }
	./scripts/demo.sh $(BUILD)

# Fuzzing under ASan/UBSan in a build folder of its own; needs clang and libclang-rt-14-dev.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang and libclang-rt-14-dev"; exit 1; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target run_fuzz

# Installs under $(PREFIX) (with DESTDIR in front when given) and registers the context-menu entry.
# PREFIX and DESTDIR reach the commands through the environment, so that blanks, quotes, back-quotes
# and ";" in them stay part of the path.
export PREFIX DESTDIR
install: build
	cmake --install "$(BUILD)" --prefix "$$PREFIX"

# The build's own worker undoes the install under $(DESTDIR)$(PREFIX); nothing found there is run.
uninstall: build
	cmake -D "ORVANE_BUILD_DIR=$(BUILD)" -P cmake/OrvaneUninstallRun.cmake

clean:
	rm -rf $(BUILD)
