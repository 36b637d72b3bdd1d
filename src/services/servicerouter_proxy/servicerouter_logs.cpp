// Forwarded trace records, log dumps, debugging requests, the router's order
// to end, environment variables kept by the router.
#include "services/servicerouter_proxy/servicerouter_proxy.h"
#include "shared/indgen.h"
#include "shared/indgensys_proc.h"
#include "shared/libcxxutil/ut_time.h"

namespace {
// What a log dump the router asks for does here: nothing (no log history is kept).
int logDumpHook(const char *, const char *) { return 0; }
}  // namespace

ForwardingSTPLog::ForwardingSTPLog(ServiceRouter_Proxy *proxy) : _proxy(proxy) {}

ForwardingSTPLog::~ForwardingSTPLog() {}

void ForwardingSTPLog::beginRecord(STPSpecClass *originator) {
  char *time = ut_new_time_of_day();
  const char *group = originator && originator->getGroupName() ? originator->getGroupName() : "";
  printf("%s: %s(%d): %s(%d,%d): ", time ? time : "", gen_get_program_name(), gen_getpid(), group,
         originator ? originator->getLocalRN() : 0, originator ? originator->getRemoteRN() : 0);
  gen_free_hook(time);
}

void ForwardingSTPLog::write(const char *text) { _proxy->send_LogMessageEvent(text, false, nullptr, nullptr); }

void ServiceRouter_Proxy::StartLogging(bool log_full_message) {
  ForwardingSTPLog *log = new ForwardingSTPLog(this);
  if (log_full_message) log->setGrowable(true);
  setLog(log);  // the router link keeps its own log: its records would come back through it
}

void ServiceRouter_Proxy::RequestLogDump(const char *reason, bool trace, const char *trace_filename, const char *,
                                         uint64_t) {
  if (trace) logDumpHook(reason, trace_filename);
}

void ServiceRouter_Proxy::ShutdownNowEvent(const char *) { gen_exit_hook(0); }

void ServiceRouter_Proxy::SetEnvironmentVariable(const char *name, const char *value) {
  if (name && KSwitch_GetValue(&DelaySvcRouterEnvVarPassing) && !_initialized) {
    _queued_env_vars[name] = value ? value : "";
    return;
  }
  send_SetEnvironmentVariable(name, value, false, nullptr, nullptr);
}

char *ServiceRouter_Proxy::GetEnvironmentVariable(const char *name) {
  char *value = nullptr;
  send_GetEnvironmentVariable(name, &value, nullptr, nullptr);
  return value;
}

bool ServiceRouter_Proxy::DumpPluginLog(int32_t plugin_id, const char *reason, bool trace, const char *trace_filename,
                                        const char *history_dir, uint64_t history_buf_size) {
  STPStatus status;
  send_DumpPluginLog(plugin_id, reason, trace, trace_filename, history_dir, history_buf_size, true, nullptr, &status);
  return status.code == 0;
}

bool ServiceRouter_Proxy::debugPluginWithFormat(const char *plugin_name, bool do_debug) {
  STPStatus status;
  DebugPlugin(plugin_name, do_debug, nullptr, nullptr, _debug_format, false, nullptr, &status);
  return status.code == 0;
}
