"""The ServiceRouter protocol as the test peers see it: message tables with
their schemas, row flags and header flags, and the two protocol ends built
from them (``plugin_protocol`` for a Python plugin, ``router_protocol`` for
the stand-in router).

Every ServiceRouter message has a binary tagged body.  On a router link the
router sends with srcRN 1 / dstRN 2 and the plugin with srcRN 2 / dstRN 1.
"""

import stppeer
import stpwire as w

# Messages the router sends to a plugin (the plugin's receive table), all
# with row flags 0x12.
PLUGIN_RECV = [
    ("ConnectionDroppedEvent", "serviceRN:%u4% remoteRN:%u4% "),
    ("ConnectionReplyEvent", "serviceName:%str% localRN:%u4% wasFound:%u1% is_shared_object:%u1% "
                             "wasAccepted:%u1% serviceRN:%u4% plugin_id:%u4% plugin_pid:%u4% "
                             "shared_object_name:%fn% client_cookie:%u4% error_msg:%str% "),
    ("ConnectionRequestedEvent", "requesting_plugin_id:%u4% requesting_plugin_pid:%u4% "
                                 "serviceRN:%u4% remoteRN:%u4% name_value_pairs:{count:%u4% "
                                 "data:*(count)[%str%] } direct_connect:%u1% "
                                 "direct_connect_port:%u4% direct_connect_addr:%str% "),
    ("ForwardedRequestValueOfNameOnPlugin", "requesting_plugin_id:%u4% my_plugin_id:%u4% name:%str% "),
    ("LocationEvent", "hostname:%str% port:%u4% "),
    ("PluginConnectedEvent", "cookie:%u4% pluginID:%u4% errors:%str% "),
    ("PluginId", "plugin_id:%u4% "),
    ("PluginIdForServiceReplyEvent", "cookie:%u4% service_name:%str% plugin_id:%u4% found:%u1% "),
    ("RNBlockReservedEvent", "rn_list:{count:%u4% data:%dar%(count, %u4%) } "),
    ("RequestLogDump", "reason:%str% trace:%u1% trace_filename:%str% history_dir:%str% "
                       "history_buf_size:%u8% "),
    ("ShutdownNowEvent", "shutdown_message:%str% "),
    ("StartLogging", "log_full_message:%u1% "),
    ("StartPlugin", "args:{count:%u4% data:*(count)[%str%] } cookie:%u4% working_dir:%fn% "
                    "envs:{count:%u4% data:*(count)[%str%] } "),
    ("ValueOfNameOnPluginEvent", "plugin_id:%u4% name:%str% value:%str% "),
]
PLUGIN_RECV_FLAGS = 0x12

# Messages a plugin sends to the router: (name, schema, row flags, header flags).
PLUGIN_SEND = [
    ("ConnectionAcceptedEvent", "serviceRN:%u4% remoteRN:%u4% accept:%u1% ", 0x02, 0x02),
    ("DebugPlugin", "plugin_name:%str% do_debug:%u1% debugger:%str% debugger_opts:%str% "
                    "debug_format:{count:%u4% data:*(count)[%str%] } ", 0x02, 0x02),
    ("DropServiceConnection", "localRN:%u4% serviceRN:%u4% ", 0x02, 0x02),
    ("DumpPluginLog", "plugin_id:%u4% reason:%str% trace:%u1% trace_filename:%str% "
                      "history_dir:%str% history_buf_size:%u8% ", 0x12, 0x22),
    ("GetConnectedPluginInfo", "| plugin_info:{count:%u4% data:*(count)[{_persistent:%u1% "
                               "_exec:%str% _pid:%u4% _pluginID:%u4% _onSameHostAsCaller:%u1% }] } ",
     0x01, 0x01),
    ("GetEnvironmentVariable", "variable:%str% | value:%str% ", 0x11, 0x21),
    ("LogMessageEvent", "message:%str% ", 0x02, 0x02),
    ("NumPersistentServices", "| num_persistent:%u4% num_total:%u4% ", 0x01, 0x01),
    ("PersistentService", "persistent:%u1% ", 0x02, 0x02),
    ("RegisterServiceList", "name_list:{count:%u4% data:*(count)[%str%] } ", 0x02, 0x02),
    ("ReleaseRN", "rn:%u4% ", 0x02, 0x02),
    ("RequestLocation", "", 0x02, 0x02),
    ("RequestPluginConnect", "host:%str% port:%u4% cookie:%u4% ", 0x02, 0x02),
    ("RequestPluginIdForService", "cookie:%u4% serviceName:%str% working_dir:%fn% "
                                  "startup_if_not_running:%u1% ", 0x02, 0x02),
    ("RequestPluginLaunch", "argv:{count:%u4% data:*(count)[%str%] } cookie:%u4% client_start:%u1% "
                            "working_dir:%fn% ", 0x02, 0x02),
    ("RequestServiceConnection", "serviceName:%str% providingPluginID:%u4% name_value_pairs:{count:%u4% "
                                 "data:*(count)[%str%] } working_dir:%fn% local_only:%u1% "
                                 "client_cookie:%u4% no_reuse:%u1% client_start:%u1% "
                                 "direct_connect:%u1% direct_connect_port:%u4% ", 0x02, 0x02),
    ("RequestServiceRouterDisconnect", "", 0x02, 0x02),
    ("RequestValueOfNameOnPlugin", "plugin_id:%u4% name:%str% ", 0x02, 0x02),
    ("ReserveRNBlock", "count:%u4% ", 0x02, 0x02),
    ("SetEnvironmentVariable", "variable:%str% value:%str% ", 0x02, 0x02),
    ("SetWorkingDir", "working_dir:%fn% ", 0x02, 0x02),
    ("ShutdownNow", "shutdown_message:%str% ", 0x02, 0x02),
    ("StartPluginEvent", "cookie:%u4% success:%u1% error_message:%str% ", 0x02, 0x02),
    ("ValueOfNameOnPluginResponseEvent", "requesting_plugin_id:%u4% plugin_id:%u4% name:%str% "
                                         "value:%str% ", 0x02, 0x02),
]

SCHEMAS = dict([(n, s) for n, s in PLUGIN_RECV] + [(n, s) for n, s, _, _ in PLUGIN_SEND])
HEADER_FLAGS = {n: h for n, _, _, h in PLUGIN_SEND}
CALLS = {n for n, _, f, _ in PLUGIN_SEND if f & 0x01}

# The field-name table: the sorted set of every field name of both tables.
FIELD_NAMES = w.field_names(SCHEMAS.values())

ROUTER_RN = 1
PLUGIN_RN = 2

# Flags the router announces for the messages it receives.
ROUTER_RECV_FLAGS = {n: (0x01 if n in CALLS else 0x02) for n, _, _, _ in PLUGIN_SEND}


def plugin_protocol():
    """The plugin end: receives the router's 14 messages, sends 24."""
    return stppeer.Protocol("ServiceRouter", "plugin",
                            recv=[(n, s, PLUGIN_RECV_FLAGS) for n, s in PLUGIN_RECV],
                            send=[(n, s, f) for n, s, f, _ in PLUGIN_SEND],
                            tags=FIELD_NAMES, binary=True, header_flags=HEADER_FLAGS)


def router_protocol(tags=None):
    """The router end: receives the plugins' 24 messages, sends 14."""
    return stppeer.Protocol("ServiceRouter", "router",
                            recv=[(n, s, ROUTER_RECV_FLAGS[n]) for n, s, _, _ in PLUGIN_SEND],
                            send=[(n, s, 0x02) for n, s in PLUGIN_RECV],
                            tags=FIELD_NAMES if tags is None else tags, binary=True)
