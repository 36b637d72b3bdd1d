// Status texts of failed socket reads and writes, by Windows Sockets number
// (plat::wsaErrorFromErrno): "[handleWrite]: reason" and "[handleRead] read
// failed, closing connection, caused by: reason", with the generic text for
// a number without a reason.
#pragma once

const char *writeErrorText(int wsa);
const char *readErrorText(int wsa);
