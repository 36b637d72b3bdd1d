// Whether the units the configuration language stands on are in the tree
// yet. Other parts of the library are built in parallel; until a unit has
// landed, the configuration files that need it compile to nothing instead of
// breaking the build. Once everything is in, these tests are always true.
#pragma once

#if __has_include("shared/indgen_number.h") && __has_include("shared/gen_mbstring.h")
#define H7F_CONFIG_LEX_DEPS 1
#else
#define H7F_CONFIG_LEX_DEPS 0
#endif

#if H7F_CONFIG_LEX_DEPS && __has_include("shared/libcxxutil/ut_splay.h") &&         \
    __has_include("shared/libcxxutil/ut_string.h") &&                                \
    __has_include("shared/libcxxutil/ut_stringlist.h") &&                            \
    __has_include("shared/libcxxutil/ut_attribute.h") &&                             \
    __has_include("shared/libcxxutil/ut_attribute.cpp") && __has_include("shared/indgen_path.h") && \
    __has_include("shared/indgen_quote.h") && __has_include("shared/gen_viewpath.h") && \
    __has_include("shared/indconfig.h") && __has_include("shared/indgensys_dir.h") && \
    __has_include("shared/indgensys_host.h")
#define H7F_CONFIG_ALL_DEPS 1
#else
#define H7F_CONFIG_ALL_DEPS 0
#endif
