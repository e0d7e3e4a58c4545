# Thin wrappers around CMake presets. Each target installs the Debian packages it is missing first.

# Three package lists: what building needs, what the program needs to run, and what only the tests need. `make build`,
# `make install` and `make deb` take the first two; `make test` all three.
BUILD_PACKAGES := cmake ninja-build g++ make pkg-config scdoc qt6-base-dev qt6-l10n-tools libheif-dev libjpeg62-turbo-dev \
	zlib1g-dev libpng-dev libspng-dev libbenchmark-dev \
	libxcb1-dev libxcb-xfixes0-dev libxcb-xinput-dev libxcb-res0-dev libxcb-keysyms1-dev libxcb-shape0-dev \
	libxcb-xinerama0-dev libxkbcommon-dev
RUN_PACKAGES := libheif1 qt6-image-formats-plugins qt6-translations-l10n shared-mime-info fonts-noto-cjk ca-certificates
TEST_PACKAGES := clang-format dbus-daemon xvfb xauth xdotool openbox trayer x11-utils imagemagick \
	desktop-file-utils appstream groff-base man-db \
	xfwm4 fluxbox icewm picom sway xwayland grim thunar pcmanfm-qt xserver-xephyr
# `make run` without a display starts a virtual X server with a window manager.
RUN_FALLBACK_PACKAGES := xvfb xauth openbox
# `make deb`: the Debian packaging tools and the package checker.
DEB_PACKAGES := debhelper dpkg-dev fakeroot lintian
# The fuzz targets: clang with its sanitizer runtimes and libFuzzer.
FUZZ_PACKAGES := clang libclang-rt-14-dev libfuzzer-14-dev
# Seconds each fuzz target runs for, and how many run at once.
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= 2
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
SOURCES = $(shell find src tests bench fuzz -name '*.cpp' -o -name '*.h')

.PHONY: deps build-deps fuzz-deps build run test soak bench fuzz fuzz-seeds format format-check include-check install deb \
	render-reference translations

# Installs the packages of the list that are missing.
define install-missing
	@missing=$$(for p in $(1); do \
		dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
		echo "Installing missing packages:" $$missing; \
		$(SUDO) apt-get update -qq && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

# Everything: building, running and testing.
deps:
	$(call install-missing,$(BUILD_PACKAGES) $(RUN_PACKAGES) $(TEST_PACKAGES))

build-deps:
	$(call install-missing,$(BUILD_PACKAGES) $(RUN_PACKAGES))

fuzz-deps: deps
	$(call install-missing,$(FUZZ_PACKAGES))

build: build-deps
	cmake --preset dev > /dev/null
	cmake --build --preset dev

run: build
	@[ -n "$$DISPLAY" ] || $(MAKE) --no-print-directory run-fallback-deps
	scripts/run-tray.sh build/dev/nuvaki-tray $(ARGS)

.PHONY: run-fallback-deps
run-fallback-deps:
	$(call install-missing,$(RUN_FALLBACK_PACKAGES))

test: deps format-check include-check
	cmake --preset asan > /dev/null
	cmake --build --preset asan
	ctest --preset asan

# The real tray under Xvfb and openbox, driven by a seeded random script for SOAK_SECONDS (an hour by default), with
# items.json checked against a model after every step; reports operations, checks, memory and descriptors. SOAK_SEED
# repeats a run; the report is kept in SOAK_REPORT.
SOAK_SECONDS ?= 3600
SOAK_KILL_SECONDS ?= 180
# The build it runs: dev by default, for memory figures without a sanitizer's; CI runs the asan build it has.
SOAK_PRESET ?= dev
SOAK_REPORT ?= build/$(SOAK_PRESET)/soak-report.txt
soak: deps
	cmake --preset $(SOAK_PRESET) > /dev/null
	cmake --build --preset $(SOAK_PRESET) --target nuvaki-soak
	SOAK_SECONDS=$(SOAK_SECONDS) SOAK_KILL_SECONDS=$(SOAK_KILL_SECONDS) SOAK_REPORT=$(SOAK_REPORT) \
		build/$(SOAK_PRESET)/tests/nuvaki-soak

# Every benchmark, in-process and whole-process, then bench/REPORT.md from their figures and bench/goals.json.
BENCH_RESULTS := build/release/bench-results
bench: deps
	cmake --preset release > /dev/null
	cmake --build --preset release --target nuvaki-tray nuvaki-bench nuvaki-bench-bare nuvaki-bench-driver \
		nuvaki-bench-report
	mkdir -p $(BENCH_RESULTS)
	build/release/nuvaki-bench --json $(BENCH_RESULTS)/in-process.json
	build/release/nuvaki-bench-driver --tray build/release/nuvaki-tray --bare build/release/nuvaki-bench-bare \
		--json $(BENCH_RESULTS)/whole-process.json
	build/release/nuvaki-bench-report bench/goals.json bench/REPORT.md $(BENCH_RESULTS)/in-process.json \
		$(BENCH_RESULTS)/whole-process.json

# Runs every fuzz target for FUZZ_SECONDS; fails on any crash, leak, hang or memory blow-up (see fuzz/README.md).
fuzz: fuzz-deps
	cmake --preset fuzz > /dev/null
	cmake --build --preset fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) fuzz/run.sh

# Writes the seed corpora in fuzz/corpus/ again from the unit tests' cases.
fuzz-seeds: fuzz-deps
	cmake --preset fuzz > /dev/null
	cmake --build --preset fuzz --target nuvaki_fuzz_seeds
	rm -rf fuzz/corpus
	ASAN_OPTIONS=detect_leaks=0 build/fuzz/fuzz/nuvaki_fuzz_seeds fuzz/corpus

# Replaces the reviewed picture the render test compares with: look at it before committing.
# Brings translations/*.ts up to date with the texts of the sources (new texts come in unfinished, and the build fails
# until they are translated).
translations: build-deps
	cmake --preset dev > /dev/null
	cmake --build --preset dev --target nuvaki-update-translations

render-reference: build
	QT_QPA_PLATFORM=offscreen build/dev/nuvaki-tray --render tests/data/render-reference.png

format:
	@clang-format -i $(SOURCES)

format-check:
	@clang-format --dry-run --Werror $(SOURCES)

# Every quoted include of a src/ header names it from src/: a relative or bare one would be found beside the file that
# includes it, past the layers' include roots.
include-check:
	@scripts/check-includes.py

install: build-deps
	cmake --preset release > /dev/null
	cmake --build --preset release
	$(SUDO) cmake --install build/release

# The Debian package, built from debian/ in the tree into build/deb (nothing is written beside the tree); it must pass
# lintian without errors or warnings.
DEB_DIR := build/deb
DEB_JOBS ?= $(shell nproc)
deb: build-deps
	$(call install-missing,$(DEB_PACKAGES))
	rm -rf $(DEB_DIR) && mkdir -p $(DEB_DIR)
	DEB_BUILD_OPTIONS="parallel=$(DEB_JOBS) nocheck" dpkg-buildpackage -us -uc -b \
		--buildinfo-option=-u$(DEB_DIR) --buildinfo-file=$(DEB_DIR)/nuvaki-tray.buildinfo \
		--changes-option=-u$(DEB_DIR) --changes-file=$(DEB_DIR)/nuvaki-tray.changes
	lintian --fail-on error,warning $(DEB_DIR)/nuvaki-tray.changes