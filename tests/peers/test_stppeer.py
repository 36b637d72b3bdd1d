"""The STP peer against itself over loopback: negotiation, nested calls with
their originator and depth, command and binary messages, control messages,
corrupt input."""

import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import stppeer  # noqa: E402
import stpwire as w  # noqa: E402

SERVER_RECV = [("echo", "text:%str% n:%num% | text:%str% n:%num% ", 0x01),
               ("nested", "level:%num% | level:%num% ", 0x01),
               ("cmd", "x:%num% ", 0x01),
               ("note", "text:%str% ", 0x02)]
SERVER_SEND = [("callback", "addr:{} data:{count:%num% data:*(count)[%num%] } | ok:%num% ", 0x41)]
SERVER = stppeer.Protocol("Test", "server", SERVER_RECV, SERVER_SEND)
HOST = stppeer.Protocol("Test", "host", SERVER_SEND, SERVER_RECV)

BIN_SCHEMA = ("name_list:{count:%u4% data:*(count)[%str%] } big:%u8% flag:%u1% "
              "| rn_list:{count:%u4% data:%dar%(count, %u4%) } who:%str% ")
BIN_SERVER = stppeer.Protocol("Bin", "server", [("Ask", BIN_SCHEMA, 0x01)], [], binary=True)
BIN_HOST = stppeer.Protocol("Bin", "host", [], [("Ask", BIN_SCHEMA, 0x01)], binary=True)


class PairFixture(unittest.TestCase):
    """A server peer served from a thread and a host peer used by the test."""

    server_proto = SERVER
    host_proto = HOST

    def setUp(self):
        self.listener = stppeer.listen()
        self.host = stppeer.connect(self.listener.port, self.host_proto, local_rn=1, remote_rn=2,
                                    name="host", timeout=5)
        self.server = self.listener.accept(self.server_proto, local_rn=2, remote_rn=1,
                                           name="server", timeout=5)
        self.listener.close()
        self.stop = threading.Event()
        self.thread = None

    def negotiate_both(self):
        """Both sides announce their tables and take the other's."""
        self.server.send_negotiate()
        self.host.negotiate()
        self.server.pump_until(lambda: self.server.negotiated)

    def start_server(self):
        self.thread = threading.Thread(
            target=lambda: self.server.serve(10, until=self.stop.is_set), daemon=True)
        self.thread.start()

    def tearDown(self):
        self.stop.set()
        if self.thread:
            self.thread.join(5)
        self.host.close()
        self.server.close()


class TextPeerTest(PairFixture):
    def test_negotiation_maps_ids_and_flags(self):
        self.negotiate_both()
        self.assertEqual(self.host.end.peer_ids, {"cmd": (0, 1), "echo": (1, 1), "nested": (2, 1),
                                                  "note": (3, 2)})
        self.assertEqual(self.server.end.peer_ids, {"callback": (0, 0x41)})
        self.assertEqual(self.host.end.peer.name, "server")
        neg = [m for m in self.host.received if m.name == "CTL_MID_NEGOTIATE"][0]
        self.assertEqual(neg.problems, [])

    def test_nested_calls_carry_originator_and_depth(self):
        seen = {}

        def echo(msg):
            seen["echo"] = (msg.originator, msg.depth, msg.fields)
            r = self.server.request("callback", {"addr": 0x1000, "data": {"data": [1, 2, 3]}},
                                    flags=0x41)
            seen["callback_reply"] = r.fields
            return {"text": msg.fields["text"].upper(), "n": msg.fields["n"] + 1}

        def nested(msg):
            seen["nested"] = (msg.originator, msg.depth)
            return {"level": msg.fields["level"] + 1}

        def callback(msg):
            seen["callback"] = (msg.originator, msg.depth, msg.fields, msg.flags)
            r = self.host.request("nested", {"level": 7})
            seen["nested_reply"] = r.fields
            return {"ok": 1}

        self.server.on("echo", echo)
        self.server.on("nested", nested)
        self.host.on("callback", callback)
        self.negotiate_both()
        self.start_server()
        reply = self.host.request("echo", {"text": "a\"b\nc", "n": 41})
        self.assertEqual(reply.fields, {"text": "A\"B\nC", "n": 42})
        self.assertEqual(reply.problems, [])
        chain = reply.originator      # the negotiation message took chain 1
        self.assertEqual((chain, reply.depth), (2, 1))
        self.assertEqual(seen["echo"][:2], (chain, 1))
        self.assertEqual(seen["callback"][:2], (chain, 2))
        self.assertEqual(seen["callback"][2], {"addr": 0x1000, "data": {"count": 3, "data": [1, 2, 3]}})
        self.assertEqual(seen["callback"][3], 0x41)
        self.assertEqual(seen["nested"], (chain, 3))
        self.assertEqual(seen["nested_reply"], {"level": 8})
        self.assertEqual(seen["callback_reply"], {"ok": 1})
        # the next request from idle starts the next chain
        self.host.request("echo", {"text": "", "n": 0})
        self.assertEqual(seen["echo"][:2], (chain + 1, 1))
        # sequence numbers start at 2 on each side
        sent = [line for line in self.host.log_lines if " SEND " in line]
        self.assertIn("seq=2 ", sent[0])

    def test_command_message_and_text_with_id_minus_one(self):
        got = {}
        self.server.on("cmd", lambda m: (got.setdefault("cmd", (m.action, m.fields)), 0x1FE)[1])
        self.server.on("echo", lambda m: got.setdefault("echo", (m.header.id, m.name)) and None)
        self.server.send_negotiate()
        self.host.negotiate()
        self.start_server()
        r = self.host.request("cmd", {"x": 3}, action=5)
        self.assertEqual(r.action, 0xFE)            # __ret is the 8-bit result
        self.assertEqual(got["cmd"], (5, {"x": 3}))
        self.assertEqual(r.packet.text(), "__ret:0xfe ")
        self.host.request("echo", {"text": "x", "n": 1}, id=-1)
        self.assertEqual(got["echo"], (-1, "echo"))

    def test_deferred_reply_and_one_way_notes(self):
        held = []
        self.server.on("echo", lambda m: held.append(m) or stppeer.DEFER)
        self.server.on("note", lambda m: held.append(m))
        self.negotiate_both()
        self.host.notify("note", {"text": "hi"})
        seq = self.host.send_request("echo", {"text": "later", "n": 1})
        with self.assertRaises(stppeer.PeerError):
            self.host.send_request("echo", {"text": "second", "n": 2})
        self.server.pump_until(lambda: len(held) == 2)
        self.assertFalse(held[0].wants_reply)
        self.server.reply(held[1], {"text": "now", "n": 9})
        r = self.host.wait_reply(seq)
        self.assertEqual(r.fields, {"text": "now", "n": 9})

    def test_interface_sync_and_early_messages(self):
        self.server.send_negotiate()
        self.host.negotiate()
        self.start_server()
        rows = self.host.request_interface()
        self.assertEqual(rows, [(n, s) for n, s, _ in sorted(SERVER_RECV)])
        self.host.send_sync()
        self.host.send_transport_sync(1, 2)
        # a message for an end that is not attached yet waits for it
        extra = stppeer.Protocol("X", "x", [("ping", "", 0x02)], [])
        other = self.host.add_end(stppeer.Protocol("X", "y", [], [("ping", "", 0x02)]), 5, 6)
        other.assume_same_interface()
        other.notify("ping")
        self.stop.set()
        self.thread.join(5)
        self.server.pump(0.2)
        self.assertEqual(self.server.end.sync_pending, 1)
        self.assertEqual(self.server.syncs, [(1, 2)])
        self.assertEqual(len(self.server.unclaimed), 1)
        got = []
        late = self.server.add_end(extra, 6, 5)
        late.on("ping", got.append)
        self.server.pump()
        self.assertEqual([m.name for m in got], ["ping"])
        self.assertEqual(self.server.unclaimed, [])

    def test_corrupt_header_closes_and_bytewise_stream_works(self):
        self.negotiate_both()
        got = []
        self.server.on("note", got.append)
        pkt = w.build_request(14, self.host.end.peer_ids["note"][0], 0x02, "note text:\"x\" ", 1, 2,
                              self.host.next_seq(), 1, 1)
        self.host.send_bytewise(pkt.encode())
        self.server.pump_until(lambda: got)
        self.assertEqual(got[0].fields, {"text": "x"})
        self.host.send_raw(w.Header(24, 4).pack()[:8] + bytes(40))
        self.server.wait_closed()
        self.assertIn("invalid packet", self.server.close_reason)

    def test_problems_are_reported(self):
        self.negotiate_both()
        got = []
        self.server.on_default(got.append)
        echo_id = self.host.end.peer_ids["echo"][0]
        self.host.send_raw(w.build_request(14, echo_id, 0x02, "nested text:\"x\"  n:0x01 ", 1, 2,
                                           self.host.next_seq(), 1, 1).encode())
        self.server.pump_until(lambda: got)
        probs = got[0].problems
        self.assertTrue(any("body names nested" in p for p in probs), probs)
        self.assertTrue(any("writers' form" in p for p in probs), probs)


class BinaryPeerTest(PairFixture):
    server_proto = BIN_SERVER
    host_proto = BIN_HOST

    def test_binary_request_and_reply(self):
        for lwf in (False, True):
            with self.subTest(low_word_first=lwf):
                got = []

                def ask(msg):
                    got.append(msg)
                    return {"rn_list": {"data": [3, 4, 5]}, "who": None}
                self.server.on("Ask", ask)
                self.server.end.low_word_first = lwf
                self.host.end.low_word_first = lwf
                if not self.server.negotiated:
                    self.negotiate_both()
                self.assertEqual(self.host.end.peer_tags, BIN_SERVER.tags)
                seq = self.host.send_request("Ask", {"name_list": {"data": ["a", "", None]},
                                                     "big": 1 << 40, "flag": 1})
                self.server.pump_until(lambda: got)
                self.assertEqual(got[0].fields, {"name_list": {"count": 3, "data": ["a", "", None]},
                                                 "big": 1 << 40, "flag": 1})
                self.assertEqual(got[0].problems, [])
                self.assertEqual(bool(got[0].flags & w.F_LOW_WORD_FIRST), lwf)
                r = self.host.wait_reply(seq)
                self.assertEqual(r.fields, {"rn_list": {"count": 3, "data": [3, 4, 5]}, "who": None})
                self.assertEqual(r.problems, [])


if __name__ == "__main__":
    unittest.main()
