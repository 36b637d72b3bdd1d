// The integer and pointer sets are compiled here once; the string-keyed maps
// are instantiated by their owners.
#include "shared/libcxxutil/ut_splay.h"

template class UTSplayMap<int32_t>;
template class UTSplayMap<void *>;
