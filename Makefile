# appwarden and regpeek with GNU make 3.81 or newer and the compiler alone,
# for a camera SDK's build system: no CMake, no Python, no pkg-config. The
# flags are those of the CMake build's release cross build, so that both give
# the same programs byte for byte (tests/arm/byte-identical.sh).
#
#   make CROSS_COMPILE=arm-linux-uclibcgnueabi- CFLAGS=... CXXFLAGS=...
#   make install-strip CROSS_COMPILE=arm-linux-uclibcgnueabi- DESTDIR=/path/to/rootfs PREFIX=/usr
#
# CROSS_COMPILE  the SDK's tool prefix; CC, CXX and STRIP name a tool each
# SYSROOT        given to every compile and link as --sysroot
# CXXFLAGS       the compiles' flags before the project's own (CMAKE_CXX_FLAGS);
#                CPPFLAGS before them
# CFLAGS         the links' (CMAKE_C_FLAGS): the C driver links, without the
#                C++ compiler's libraries, which the camera has none of
# LDFLAGS        before the objects; LDLIBS after them
# OPTFLAGS       the optimisation, CMake's MinSizeRel: -Os -DNDEBUG
# STATIC=0       link the shared C library instead of libc.a
# O              the build directory (build/make); `make clean` removes from
#                it only what make built, so it may be CMake's too
# PREFIX         /usr/local; appwarden and appwarden-check go to PREFIX/sbin,
#                regpeek to PREFIX/bin, S95appwarden to /etc/init.d below
#                PREFIX without its /usr, as cmake --install puts them
#                (install-programs leaves the init script out; install-strip
#                and install-programs-strip strip, as cmake --install --strip);
#                install-man puts the manual pages in PREFIX/share/man/man8,
#                which install leaves out, as CMake's man component
# APPWARDEN_VERSION  compiled into both programs; the file VERSION's unless
#                given (a build with changed settings names itself: 1.0-cam2)
# Run from this directory (make -C it); flags changed later need `make clean`.

include sources.mk

CROSS_COMPILE ?=
ifeq ($(origin CC),default)
CC = $(CROSS_COMPILE)gcc
endif
ifeq ($(origin CXX),default)
CXX = $(CROSS_COMPILE)g++
endif
STRIP ?= $(CROSS_COMPILE)strip
INSTALL ?= install
OPTFLAGS ?= -Os -DNDEBUG
STATIC ?= 1
O ?= build/make
PREFIX ?= /usr/local
APPWARDEN_VERSION ?= $(shell cat VERSION)

# In CMakeLists.txt's order, so that a flag given twice resolves the same way.
warnings = -Wall -Wextra -Werror
embedded = -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables -Wmissing-declarations
standard = -pedantic-errors -std=c++11
sysroot = $(if $(SYSROOT),--sysroot=$(SYSROOT))
compile = $(CXX) $(sysroot) $(CPPFLAGS) $(CXXFLAGS) $(OPTFLAGS) $(warnings) $(embedded) $(standard) $(version)
# The map shows what each archive gave the link: the check that no C++
# runtime came in reads it.
link = $(CC) $(sysroot) $(CFLAGS) $(OPTFLAGS) $(LDFLAGS) $(if $(filter 0,$(STATIC)),,-static) -Wl,-Map,$@.map

out = $(if $(O),$(O)/,)
appwarden_objects = $(addprefix $(out),$(APPWARDEN_SOURCES:.cpp=.o) $(APPWARDEN_CORE_SOURCES:.cpp=.o))
regpeek_objects = $(addprefix $(out),$(REGPEEK_SOURCES:.cpp=.o))
objects = $(appwarden_objects) $(regpeek_objects)
programs = $(out)appwarden $(out)regpeek

sbindir = $(PREFIX)/sbin
bindir = $(PREFIX)/bin
man8dir = $(PREFIX)/share/man/man8
manpages = man/appwarden.8 man/appwarden-check.8 man/regpeek.8
initdir = $(patsubst %/usr,%,$(patsubst %/usr/,%,$(PREFIX)))/etc/init.d

.PHONY: all install install-programs install-initscript install-man install-strip install-programs-strip clean
.SUFFIXES:
.DELETE_ON_ERROR:

all: $(programs)

$(out)appwarden: $(appwarden_objects)
	$(link) $^ -o $@ $(LDLIBS)

$(out)regpeek: $(regpeek_objects)
	$(link) $^ -o $@ $(LDLIBS)

$(out)%.o: %.cpp
	@mkdir -p $(dir $@)
	$(compile) -MMD -MP -c $< -o $@

-include $(objects:.o=.d)

# The version, in the two sources that print or hold it, which a new
# VERSION rebuilds.
version_objects = $(out)daemon/lifecycle.o $(out)tools/regpeek/regpeek.o
$(version_objects): version = -DAPPWARDEN_VERSION='"$(APPWARDEN_VERSION)"'
$(version_objects): VERSION

install: install-programs install-initscript

install-programs: $(programs)
	$(INSTALL) -d $(DESTDIR)$(sbindir) $(DESTDIR)$(bindir)
	$(INSTALL) -m 0755 $(out)appwarden packaging/appwarden-check $(DESTDIR)$(sbindir)
	$(INSTALL) -m 0755 $(out)regpeek $(DESTDIR)$(bindir)

install-initscript:
	$(INSTALL) -d $(DESTDIR)$(initdir)
	$(INSTALL) -m 0755 packaging/init.d/S95appwarden $(DESTDIR)$(initdir)

install-man:
	$(INSTALL) -d $(DESTDIR)$(man8dir)
	$(INSTALL) -m 0644 $(manpages) $(DESTDIR)$(man8dir)

# As cmake --install --strip: the installed programs, with the SDK's strip.
strip_installed = $(STRIP) $(DESTDIR)$(sbindir)/appwarden $(DESTDIR)$(bindir)/regpeek
install-strip: install
	$(strip_installed)
install-programs-strip: install-programs
	$(strip_installed)

clean:
	rm -f $(programs) $(addsuffix .map,$(programs)) $(objects) $(objects:.o=.d)
