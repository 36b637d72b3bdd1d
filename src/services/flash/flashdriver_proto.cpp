// The two FlashDriver message tables, expanded from the one description.
#include "services/flash/flashdriver_proto.h"

// Expands one message description four times, each time with a different row macro, into two
// message tables and two tables of field details. Because the order comes from the same
// description, an index selects the same message in a table and its details.
#define FD_SERVED(name, schema, fields) {#name, schema, FdServedIdx_##name, STP_ROW_CALL},
const STPMessageEntry kFlashDriverServedTable[FD_SERVED_COUNT] = {
#include "services/flash/flashdriver_messages.def"
};

#define FD_SENT(name, schema, fields, flat) {#name, schema, FdSentIdx_##name, STP_ROW_CALL},
const STPMessageEntry kFlashDriverSentTable[FD_SENT_COUNT] = {
#include "services/flash/flashdriver_messages.def"
};

// Points at the row type's own field array, so no fields are copied.
#define FD_SERVED(name, schema, fields) \
  {#name, schema, FdServed_##name::kInfo, FdServed_##name::kInfoCount},
const FdRowInfo kFlashDriverServedInfo[FD_SERVED_COUNT] = {
#include "services/flash/flashdriver_messages.def"
};

#define FD_SENT(name, schema, fields, flat) {#name, schema, FdSent_##name::kInfo, FdSent_##name::kInfoCount},
const FdRowInfo kFlashDriverSentInfo[FD_SENT_COUNT] = {
#include "services/flash/flashdriver_messages.def"
};
