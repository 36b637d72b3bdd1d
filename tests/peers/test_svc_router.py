"""The stand-in router with scripted Python plugins over loopback:
registry and lock files, registration, a request routed between two
plugins, calls, the control knobs, negotiation variants, close."""

import os
import shutil
import struct
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import srproto  # noqa: E402
import stppeer  # noqa: E402
import stpwire as w  # noqa: E402
from svc_router import RouterProcess, lock_path  # noqa: E402

ECHO_ROWS = [("echo", "text:%str% | text:%str% plugin:%num% ", 0x01)]
ECHO_SERVER = stppeer.Protocol("Echo", "server", ECHO_ROWS, [])
ECHO_CLIENT = stppeer.Protocol("Echo", "client", [], ECHO_ROWS)


class PyPlugin:
    """A scripted plugin: a connection to the router with the ServiceRouter
    plugin end on RN 2 -> 1."""

    def __init__(self, port, name):
        self.peer = stppeer.connect(port, srproto.plugin_protocol(), local_rn=srproto.PLUGIN_RN,
                                    remote_rn=srproto.ROUTER_RN, name=name, timeout=5)
        self.end = self.peer.end
        self.id = None

    def start(self):
        self.end.negotiate()
        msg = self.peer.wait_for("PluginId")
        self.id = msg.fields["plugin_id"]
        self.peer.originator_id = self.id
        return msg

    def register(self, *names):
        self.end.notify("RegisterServiceList", {"name_list": {"data": list(names)}})
        return self.peer.wait_for("RNBlockReservedEvent").fields["rn_list"]["data"]

    def close(self):
        self.peer.close()


class RouterFixture(unittest.TestCase):
    router_args = ()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="svcr")
        self.router = RouterProcess("--tmpdir", self.tmp, "--max-lifetime", "60",
                                    *self.router_args)
        self.plugins = []

    def plugin(self, name="plugin"):
        p = PyPlugin(self.router.port, name)
        self.plugins.append(p)
        return p

    def tearDown(self):
        for p in self.plugins:
            p.close()
        self.router.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def errors(self):
        self.router.command("ping")   # what the router reported so far has been read
        return [e for e in self.router.events if e.get("event") == "error"]

    def recv_problems(self):
        """Problems the router found in what the Python plugins sent."""
        return [(e.get("name"), e["problems"]) for e in self.router.events
                if e.get("event") == "recv" and e.get("problems")]


class RegistryTest(RouterFixture):
    router_args = ("--zone", "a.b")

    def test_registry_file_and_lock(self):
        r = self.router
        self.assertEqual(r.registry, os.path.join(self.tmp, "svc_a.b"))
        with open(r.registry) as f:
            self.assertEqual(f.read(), "Port = %d\nPid = %d\n" % (r.port, r.pid))
        lock = os.path.join(self.tmp, "svc_a.lock")
        self.assertEqual(r.listening["lock"], lock)
        self.assertEqual(lock_path(os.path.join(self.tmp, "svc")), os.path.join(self.tmp, "svc.lock"))
        r.command("lock")
        with open(lock, "rb") as f:
            data = f.read()
        pid, n = struct.unpack_from("<II", data)
        self.assertEqual(pid, r.pid)
        self.assertEqual(data[8:], data[8:8 + n])
        self.assertTrue(data[8:].startswith(b"Disk") and data.endswith(b"\0"))
        with self.assertRaises(RuntimeError):
            r.command("lock")
        # a plugin connecting while the lock is held by someone else sees it
        r.command("unlock")
        self.assertFalse(os.path.exists(lock))
        # a leftover lock of an ended process is broken
        with open(lock, "wb") as f:
            f.write(data[:0] + struct.pack("<I", 0x7FFFFFF0) + data[4:])
        r.command("lock")
        r.command("unlock")
        r.command("write_registry", omit_pid=True)
        with open(r.registry) as f:
            self.assertEqual(f.read(), "Port = %d\n" % r.port)
        self.assertEqual(r.stop()["reason"], "stop command")
        self.assertFalse(os.path.exists(r.registry))


class LifetimeTest(unittest.TestCase):
    def test_the_router_ends_by_itself(self):
        with tempfile.TemporaryDirectory() as d:
            r = RouterProcess("--tmpdir", d, "--max-lifetime", "0.3")
            self.assertEqual(r.wait_event("exit")["reason"], "lifetime ended")
            r.stop()
            self.assertFalse(os.path.exists(r.registry))
            r = RouterProcess("--tmpdir", d, "--no-registry")
            self.assertIsNone(r.registry)
            r.proc.stdin.close()
            self.assertEqual(r.wait_event("exit")["reason"], "control channel closed")
            r.stop()
            self.assertEqual(os.listdir(d), [])


class RoutingTest(RouterFixture):
    def test_two_plugins_route_a_request_between_them(self):
        r = self.router
        a, b = self.plugin("A"), self.plugin("B")
        a.start()
        b.start()
        self.assertEqual((a.id, b.id), (1, 2))
        neg = a.end.peer
        self.assertEqual(neg.tags, srproto.FIELD_NAMES)
        self.assertEqual([m[1] for m in neg.msgs], sorted(n for n, _, _, _ in srproto.PLUGIN_SEND))
        self.assertEqual(neg.problems, [])
        (s,) = b.register("echo")
        self.assertGreaterEqual(s, 3)
        # A asks for the service; B is told and accepts
        a.end.notify("RequestServiceConnection", {
            "serviceName": "echo", "providingPluginID": -1,
            "name_value_pairs": {"data": ["cwd", "/work"]}, "working_dir": "/work",
            "client_cookie": 0, "direct_connect": 0, "direct_connect_port": -1})
        req = b.peer.wait_for("ConnectionRequestedEvent").fields
        self.assertEqual((req["requesting_plugin_id"], req["serviceRN"]), (a.id, s))
        self.assertEqual(req["name_value_pairs"]["data"], ["cwd", "/work"])
        self.assertEqual(req["requesting_plugin_pid"], os.getpid())
        self.assertIsNone(req["direct_connect_addr"])
        c = req["remoteRN"]
        served = b.peer.add_end(ECHO_SERVER, s, c)
        served.on("echo", lambda m: {"text": m.fields["text"][::-1], "plugin": b.id})
        b.end.notify("ConnectionAcceptedEvent", {"serviceRN": s, "remoteRN": c, "accept": 1})
        served.send_negotiate()
        reply = a.peer.wait_for("ConnectionReplyEvent").fields
        self.assertEqual(reply, {"serviceName": "echo", "localRN": c, "wasFound": 1,
                                 "is_shared_object": 0, "wasAccepted": 1, "serviceRN": s,
                                 "plugin_id": b.id, "plugin_pid": os.getpid(),
                                 "shared_object_name": None, "client_cookie": 0, "error_msg": None})
        client = a.peer.add_end(ECHO_CLIENT, c, s)
        client.send_negotiate()
        stop = threading.Event()
        t = threading.Thread(target=lambda: b.peer.serve(10, until=stop.is_set), daemon=True)
        t.start()
        try:
            client.wait_negotiated()
            rep = client.request("echo", {"text": "abc"})
            self.assertEqual(rep.fields, {"text": "cba", "plugin": b.id})
            self.assertEqual(rep.originator >> 16, a.id)
        finally:
            stop.set()
            t.join(5)
        fwd = r.wait_event(lambda e: e["event"] == "forward" and e["src"] == c)
        self.assertEqual((fwd["link"], fwd["dst"]), (1, s))
        # A drops the connection: B is told from its own side
        a.end.notify("DropServiceConnection", {"localRN": c, "serviceRN": s})
        a.end.notify("ReleaseRN", {"rn": c})
        drop = b.peer.wait_for("ConnectionDroppedEvent").fields
        self.assertEqual(drop, {"serviceRN": s, "remoteRN": c})
        r.recv("ReleaseRN", link=1)
        # a connection that ends while a service connection is open
        a.end.notify("RequestServiceConnection", {"serviceName": "echo", "providingPluginID": b.id,
                                                  "client_cookie": 1})
        c2 = b.peer.wait_for("ConnectionRequestedEvent").fields["remoteRN"]
        b.end.notify("ConnectionAcceptedEvent", {"serviceRN": s, "remoteRN": c2, "accept": 1})
        a.peer.wait_for("ConnectionReplyEvent")
        a.close()
        self.assertEqual(r.wait_event("close")["link"], 1)
        self.assertEqual(b.peer.wait_for("ConnectionDroppedEvent").fields,
                         {"serviceRN": s, "remoteRN": c2})
        self.assertEqual(self.errors(), [])
        self.assertEqual(self.recv_problems(), [])

    def test_unknown_service_and_shared_object(self):
        r = self.router
        a = self.plugin()
        a.start()
        r.command("config", shared_objects={"so": {"path": "/lib/x.so", "accepted": False}})
        a.end.notify("RequestServiceConnection", {"serviceName": "nothere", "client_cookie": 4})
        rep = a.peer.wait_for("ConnectionReplyEvent").fields
        self.assertEqual((rep["wasFound"], rep["client_cookie"], rep["error_msg"]),
                         (0, 4, "Service nothere not found."))
        a.end.notify("RequestServiceConnection", {"serviceName": "so", "client_cookie": 5})
        rep = a.peer.wait_for("ConnectionReplyEvent").fields
        self.assertEqual((rep["is_shared_object"], rep["wasAccepted"], rep["shared_object_name"]),
                         (1, 0, "/lib/x.so"))

    def test_name_values_between_plugins(self):
        a, b = self.plugin("A"), self.plugin("B")
        a.start()
        b.start()
        a.end.notify("RequestValueOfNameOnPlugin", {"plugin_id": b.id, "name": "cwd"})
        fwd = b.peer.wait_for("ForwardedRequestValueOfNameOnPlugin").fields
        self.assertEqual(fwd, {"requesting_plugin_id": a.id, "my_plugin_id": b.id, "name": "cwd"})
        b.end.notify("ValueOfNameOnPluginResponseEvent", {"requesting_plugin_id": a.id,
                                                          "plugin_id": b.id, "name": "cwd",
                                                          "value": None})
        ev = a.peer.wait_for("ValueOfNameOnPluginEvent").fields
        self.assertEqual(ev, {"plugin_id": b.id, "name": "cwd", "value": None})


class ControlTest(RouterFixture):
    def test_calls_and_shaping(self):
        r = self.router
        a = self.plugin()
        a.start()
        a.end.notify("SetEnvironmentVariable", {"variable": "X", "value": "1"})
        self.assertEqual(a.end.request("GetEnvironmentVariable", {"variable": "X"}).fields,
                         {"value": "1"})
        self.assertEqual(a.end.request("GetEnvironmentVariable", {"variable": "Y"}).fields,
                         {"value": None})
        a.end.notify("PersistentService", {"persistent": 0})
        self.assertEqual(a.end.request("NumPersistentServices").fields,
                         {"num_persistent": 0, "num_total": 1})
        info = a.end.request("GetConnectedPluginInfo").fields["plugin_info"]
        self.assertEqual(info["count"], 1)
        self.assertEqual(info["data"][0]["_pluginID"], a.id)
        self.assertEqual(info["data"][0]["_pid"], os.getpid())
        # a held call is answered by the test
        r.command("config", hold=["GetEnvironmentVariable"])
        seq = a.end.send_request("GetEnvironmentVariable", {"variable": "X"})
        ev = r.wait_event(lambda e: e.get("name") == "GetEnvironmentVariable" and e.get("held"))
        self.assertEqual(ev["flags"], 0x21)
        r.command("reply", link=ev["link"], seq=ev["seq"], fields={"value": "from test"})
        self.assertEqual(a.peer.wait_reply(seq).fields, {"value": "from test"})
        # omit once, then answer
        r.command("config", drop={"LocationEvent": 1})
        a.end.notify("RequestLocation")
        a.end.notify("RequestLocation")
        self.assertEqual(a.peer.wait_for("LocationEvent").fields,
                         {"hostname": "127.0.0.1", "port": r.port})
        self.assertEqual(r.wait_event("omitted")["name"], "LocationEvent")
        # two answers in reverse order
        r.command("config", reorder={"RNBlockReservedEvent": 2})
        a.end.notify("ReserveRNBlock", {"count": 1})
        a.end.notify("ReserveRNBlock", {"count": 2})
        first = a.peer.wait_for("RNBlockReservedEvent").fields["rn_list"]
        second = a.peer.wait_for("RNBlockReservedEvent").fields["rn_list"]
        self.assertEqual((first["count"], second["count"]), (2, 1))
        # a delayed answer, a message sent by command with flag 0x200, then a close
        r.command("config", delay={"LocationEvent": 50}, lwf=True)
        a.end.notify("RequestLocation")
        self.assertEqual(r.wait_event("delayed")["ms"], 50)
        loc = a.peer.wait_for("LocationEvent")
        self.assertTrue(loc.flags & w.F_LOW_WORD_FIRST)
        self.assertEqual(loc.problems, [])
        r.command("send", link=1, msg="RequestLogDump", fields={"reason": "r", "trace": 1,
                                                               "history_buf_size": 1 << 33})
        self.assertEqual(a.peer.wait_for("RequestLogDump").fields["history_buf_size"], 1 << 33)
        r.command("close", link=1)
        a.peer.wait_closed()
        self.assertTrue(a.peer.closed)
        self.assertEqual(self.errors(), [])
        self.assertEqual(self.recv_problems(), [])

    def test_disconnect_and_corrupt_packet(self):
        r = self.router
        a, b = self.plugin("A"), self.plugin("B")
        a.start()
        b.start()
        a.end.notify("RequestServiceRouterDisconnect")
        a.peer.wait_closed()
        self.assertEqual(r.wait_event("close")["reason"], "RequestServiceRouterDisconnect")
        b.peer.send_raw(struct.pack("<ii", 20, 4) + bytes(40))
        b.peer.wait_closed()
        self.assertIn("invalid packet", r.wait_event("error")["text"])
        self.assertEqual(r.wait_event("close")["reason"], "invalid packet")


class NegotiationVariantTest(RouterFixture):
    router_args = ("--config", '{"neg_id_offset": 100, "neg_omit": ["DebugPlugin"], '
                               '"neg_tags_drop": ["_pid"], "neg_tags_add": ["accept_x"], '
                               '"negotiate": "first"}')

    def test_shifted_ids_and_tables(self):
        a = self.plugin()
        a.start()
        ids = a.end.peer_ids
        self.assertNotIn("DebugPlugin", ids)
        self.assertEqual(ids["ConnectionAcceptedEvent"], (100, 2))
        self.assertEqual(ids["GetConnectedPluginInfo"][0], 103)
        self.assertNotIn("_pid", a.end.peer_tags)
        self.assertIn("accept_x", a.end.peer_tags)
        with self.assertRaises(stppeer.PeerError):
            a.end.notify("DebugPlugin", {"plugin_name": "x"})
        # the router reads our own tags and ids; we read its shifted ones
        info = a.end.request("GetConnectedPluginInfo").fields["plugin_info"]
        self.assertNotIn("_pid", info["data"][0])
        self.assertEqual(info["data"][0]["_pluginID"], a.id)
        ev = self.router.recv("GetConnectedPluginInfo")
        self.assertEqual((ev["id"], ev["problems"]), (103, []))


if __name__ == "__main__":
    unittest.main()
