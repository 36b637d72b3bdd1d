// The ServiceRouter protocol as the plugin end sees it, written once: the
// field names, the messages the router sends (receive table) and the
// messages the plugin sends (send table), each with its fields in schema
// order. The tables, schema texts, handlers, senders, decoders and traces of
// servicerouter_plugin_impl come from these lists; nothing else repeats a
// message.
//
// A field list is a macro taking F, called as F(kind, name) per field.
// Kinds: U1 (8-bit, a bool here), U4 (32-bit), U8 (64-bit), STR (string,
// NULL allowed), FN (file name: a string the sender makes absolute), SLIST
// (a CountedStringList record), RNLIST (a CountedRNList record), PINFO (a
// ConnectedPluginInfoList record, only in a reply).
#pragma once

// The sorted set of every field name of both tables, nested records
// included; a field's own tag is its position (byte order, as strcmp).
#define SR_FIELD_NAMES(X)                                                                                   \
  X(_exec) X(_onSameHostAsCaller) X(_persistent) X(_pid) X(_pluginID) X(accept) X(args) X(argv)          \
  X(client_cookie) X(client_start) X(cookie) X(count) X(data) X(debug_format) X(debugger)                 \
  X(debugger_opts) X(direct_connect) X(direct_connect_addr) X(direct_connect_port) X(do_debug) X(envs)  \
  X(error_message) X(error_msg) X(errors) X(found) X(history_buf_size) X(history_dir) X(host)           \
  X(hostname) X(is_shared_object) X(localRN) X(local_only) X(log_full_message) X(message)               \
  X(my_plugin_id) X(name) X(name_list) X(name_value_pairs) X(no_reuse) X(num_persistent) X(num_total)   \
  X(persistent) X(pluginID) X(plugin_id) X(plugin_info) X(plugin_name) X(plugin_pid) X(port)            \
  X(providingPluginID) X(reason) X(remoteRN) X(requesting_plugin_id) X(requesting_plugin_pid) X(rn)     \
  X(rn_list) X(serviceName) X(serviceRN) X(service_name) X(shared_object_name) X(shutdown_message)      \
  X(startup_if_not_running) X(success) X(trace) X(trace_filename) X(value) X(variable) X(wasAccepted)   \
  X(wasFound) X(working_dir)

// ---- Messages the router sends (receive table, every row flags 0x12) ----------------------------------
#define SR_RECV_MESSAGES(X)                                                                                  \
  X(ConnectionDroppedEvent) X(ConnectionReplyEvent) X(ConnectionRequestedEvent)                           \
  X(ForwardedRequestValueOfNameOnPlugin) X(LocationEvent) X(PluginConnectedEvent) X(PluginId)             \
  X(PluginIdForServiceReplyEvent) X(RNBlockReservedEvent) X(RequestLogDump) X(ShutdownNowEvent)           \
  X(StartLogging) X(StartPlugin) X(ValueOfNameOnPluginEvent)

// The handlers of the plugin end are declared in this order (their slots).
#define SR_HANDLER_ORDER(X)                                                                                  \
  X(RequestLogDump) X(LocationEvent) X(PluginId) X(ConnectionRequestedEvent) X(ConnectionDroppedEvent)    \
  X(ConnectionReplyEvent) X(PluginIdForServiceReplyEvent) X(RNBlockReservedEvent) X(PluginConnectedEvent) \
  X(ForwardedRequestValueOfNameOnPlugin) X(ValueOfNameOnPluginEvent) X(StartPlugin) X(StartLogging)       \
  X(ShutdownNowEvent)

#define SR_IN_ConnectionDroppedEvent(F) F(U4, serviceRN) F(U4, remoteRN)
#define SR_IN_ConnectionReplyEvent(F)                                                                        \
  F(STR, serviceName) F(U4, localRN) F(U1, wasFound) F(U1, is_shared_object) F(U1, wasAccepted)           \
  F(U4, serviceRN) F(U4, plugin_id) F(U4, plugin_pid) F(FN, shared_object_name) F(U4, client_cookie)      \
  F(STR, error_msg)
#define SR_IN_ConnectionRequestedEvent(F)                                                                    \
  F(U4, requesting_plugin_id) F(U4, requesting_plugin_pid) F(U4, serviceRN) F(U4, remoteRN)               \
  F(SLIST, name_value_pairs) F(U1, direct_connect) F(U4, direct_connect_port) F(STR, direct_connect_addr)
#define SR_IN_ForwardedRequestValueOfNameOnPlugin(F) F(U4, requesting_plugin_id) F(U4, my_plugin_id) F(STR, name)
#define SR_IN_LocationEvent(F) F(STR, hostname) F(U4, port)
#define SR_IN_PluginConnectedEvent(F) F(U4, cookie) F(U4, pluginID) F(STR, errors)
#define SR_IN_PluginId(F) F(U4, plugin_id)
#define SR_IN_PluginIdForServiceReplyEvent(F) F(U4, cookie) F(STR, service_name) F(U4, plugin_id) F(U1, found)
#define SR_IN_RNBlockReservedEvent(F) F(RNLIST, rn_list)
#define SR_IN_RequestLogDump(F)                                                                              \
  F(STR, reason) F(U1, trace) F(STR, trace_filename) F(STR, history_dir) F(U8, history_buf_size)
#define SR_IN_ShutdownNowEvent(F) F(STR, shutdown_message)
#define SR_IN_StartLogging(F) F(U1, log_full_message)
#define SR_IN_StartPlugin(F) F(SLIST, args) F(U4, cookie) F(FN, working_dir) F(SLIST, envs)
#define SR_IN_ValueOfNameOnPluginEvent(F) F(U4, plugin_id) F(STR, name) F(STR, value)

// ---- Messages the plugin sends (send table) ---------------------------------------------------------------
// X(name, row flags, ONEWAY or CALL). Row flag 0x01 marks a call, 0x02 a
// one-way message; 0x10 becomes header flag 0x20 (see srHeaderFlags).
#define SR_SEND_MESSAGES(X)                                                                                  \
  X(ConnectionAcceptedEvent, 0x02, ONEWAY) X(DebugPlugin, 0x02, ONEWAY)                                    \
  X(DropServiceConnection, 0x02, ONEWAY) X(DumpPluginLog, 0x12, ONEWAY)                                    \
  X(GetConnectedPluginInfo, 0x01, CALL) X(GetEnvironmentVariable, 0x11, CALL)                             \
  X(LogMessageEvent, 0x02, ONEWAY) X(NumPersistentServices, 0x01, CALL) X(PersistentService, 0x02, ONEWAY) \
  X(RegisterServiceList, 0x02, ONEWAY) X(ReleaseRN, 0x02, ONEWAY) X(RequestLocation, 0x02, ONEWAY)         \
  X(RequestPluginConnect, 0x02, ONEWAY) X(RequestPluginIdForService, 0x02, ONEWAY)                        \
  X(RequestPluginLaunch, 0x02, ONEWAY) X(RequestServiceConnection, 0x02, ONEWAY)                          \
  X(RequestServiceRouterDisconnect, 0x02, ONEWAY) X(RequestValueOfNameOnPlugin, 0x02, ONEWAY)             \
  X(ReserveRNBlock, 0x02, ONEWAY) X(SetEnvironmentVariable, 0x02, ONEWAY) X(SetWorkingDir, 0x02, ONEWAY)   \
  X(ShutdownNow, 0x02, ONEWAY) X(StartPluginEvent, 0x02, ONEWAY)                                           \
  X(ValueOfNameOnPluginResponseEvent, 0x02, ONEWAY)

// Request fields (SR_OUT_: the reply fields of the three calls).
#define SR_OUT_ConnectionAcceptedEvent(F) F(U4, serviceRN) F(U4, remoteRN) F(U1, accept)
#define SR_OUT_DebugPlugin(F)                                                                                \
  F(STR, plugin_name) F(U1, do_debug) F(STR, debugger) F(STR, debugger_opts) F(SLIST, debug_format)
#define SR_OUT_DropServiceConnection(F) F(U4, localRN) F(U4, serviceRN)
#define SR_OUT_DumpPluginLog(F)                                                                              \
  F(U4, plugin_id) F(STR, reason) F(U1, trace) F(STR, trace_filename) F(STR, history_dir)                 \
  F(U8, history_buf_size)
#define SR_OUT_GetConnectedPluginInfo(F)
#define SR_OUT_GetEnvironmentVariable(F) F(STR, variable)
#define SR_OUT_LogMessageEvent(F) F(STR, message)
#define SR_OUT_NumPersistentServices(F)
#define SR_OUT_PersistentService(F) F(U1, persistent)
#define SR_OUT_RegisterServiceList(F) F(SLIST, name_list)
#define SR_OUT_ReleaseRN(F) F(U4, rn)
#define SR_OUT_RequestLocation(F)
#define SR_OUT_RequestPluginConnect(F) F(STR, host) F(U4, port) F(U4, cookie)
#define SR_OUT_RequestPluginIdForService(F)                                                                  \
  F(U4, cookie) F(STR, serviceName) F(FN, working_dir) F(U1, startup_if_not_running)
#define SR_OUT_RequestPluginLaunch(F) F(SLIST, argv) F(U4, cookie) F(U1, client_start) F(FN, working_dir)
#define SR_OUT_RequestServiceConnection(F)                                                                   \
  F(STR, serviceName) F(U4, providingPluginID) F(SLIST, name_value_pairs) F(FN, working_dir)              \
  F(U1, local_only) F(U4, client_cookie) F(U1, no_reuse) F(U1, client_start) F(U1, direct_connect)        \
  F(U4, direct_connect_port)
#define SR_OUT_RequestServiceRouterDisconnect(F)
#define SR_OUT_RequestValueOfNameOnPlugin(F) F(U4, plugin_id) F(STR, name)
#define SR_OUT_ReserveRNBlock(F) F(U4, count)
#define SR_OUT_SetEnvironmentVariable(F) F(STR, variable) F(STR, value)
#define SR_OUT_SetWorkingDir(F) F(FN, working_dir)
#define SR_OUT_ShutdownNow(F) F(STR, shutdown_message)
#define SR_OUT_StartPluginEvent(F) F(U4, cookie) F(U1, success) F(STR, error_message)
#define SR_OUT_ValueOfNameOnPluginResponseEvent(F)                                                           \
  F(U4, requesting_plugin_id) F(U4, plugin_id) F(STR, name) F(STR, value)

// Reply fields of the calls.
#define SR_REPLY_GetConnectedPluginInfo(F) F(PINFO, plugin_info)
#define SR_REPLY_GetEnvironmentVariable(F) F(STR, value)
#define SR_REPLY_NumPersistentServices(F) F(U4, num_persistent) F(U4, num_total)

// ---- Schema texts of the field kinds ---------------------------------------------------------------------
#define SR_SCHEMA_KIND_U1 ":%u1% "
#define SR_SCHEMA_KIND_U4 ":%u4% "
#define SR_SCHEMA_KIND_U8 ":%u8% "
#define SR_SCHEMA_KIND_STR ":%str% "
#define SR_SCHEMA_KIND_FN ":%fn% "
#define SR_SCHEMA_KIND_SLIST ":{count:%u4% data:*(count)[%str%] } "
#define SR_SCHEMA_KIND_RNLIST ":{count:%u4% data:%dar%(count, %u4%) } "
#define SR_SCHEMA_KIND_PINFO                                                                                 \
  ":{count:%u4% data:*(count)[{_persistent:%u1% _exec:%str% _pid:%u4% _pluginID:%u4% "                    \
  "_onSameHostAsCaller:%u1% }] } "
#define SR_SCHEMA_FIELD(kind, name) #name SR_SCHEMA_KIND_##kind
#define SR_SCHEMA_ONEWAY(msg) SR_OUT_##msg(SR_SCHEMA_FIELD) ""
#define SR_SCHEMA_CALL(msg) SR_OUT_##msg(SR_SCHEMA_FIELD) "| " SR_REPLY_##msg(SR_SCHEMA_FIELD)
#define SR_SCHEMA_RECV(msg) SR_IN_##msg(SR_SCHEMA_FIELD) ""

// The first of a list written with a leading comma dropped: lets a field
// list expand to parameters or arguments.
#define SR_DROP_FIRST(...) SR_DROP_FIRST_(__VA_ARGS__)
#define SR_DROP_FIRST_(first, ...) __VA_ARGS__
