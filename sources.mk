# The shipped programs' sources: the one list, included by the Makefile and
# read by CMakeLists.txt. Each list is one plain "NAME = files" assignment
# (continued with a backslash if need be), which CMake's reader understands;
# it refuses any other line. The order is the link order of both builds.
APPWARDEN_CORE_SOURCES = daemon/watchlist.cpp daemon/lookup.cpp daemon/recovery.cpp \
	daemon/supervise.cpp daemon/hwwdg.cpp daemon/console.cpp daemon/shell.cpp
APPWARDEN_SOURCES = daemon/lifecycle.cpp
REGPEEK_SOURCES = tools/regpeek/regpeek.cpp tools/regpeek/strfunc.cpp
