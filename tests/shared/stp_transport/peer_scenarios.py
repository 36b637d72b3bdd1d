"""Scenarios between the independent Python STP peer (tests/peers) and a
server built on the message layer (child_stp_peer_server): negotiation,
requests and replies both ways, text and binary bodies, a callback nested
three deep, deferral under a strict wait, a peer that closes mid-request, a
corrupt header and a stream cut byte by byte.

Usage: peer_scenarios.py SERVER_PROGRAM
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "peers"))

import stppeer  # noqa: E402
import stpwire as w  # noqa: E402

SERVER = None  # path of the server program, from the command line

# The tables as the client (the host side) sees them: the server's receive
# rows are our send rows and the other way round.
TEXT_HOST = stppeer.Protocol(
    "Test", "host",
    recv=[("ask", "| v:%num% ", 0x01), ("cb", "n:%num% | r:%num% ", 0x01),
          ("hello", "n:%num% | r:%num% ", 0x01)],
    send=[("add", "a:%num% b:%num% | sum:%num% ", 0x01), ("poke", "n:%num% ", 0x02),
          ("relay", "n:%num% | r:%num% ", 0x01), ("wait", "| r:%num% ", 0x01)],
    header_flags={"poke": 0x02})
SUM_SCHEMA = "vals:{count:%u4% data:%dar%(count, %u4%) } name:%str% big:%u8% | total:%u8% name:%str% "
BIN_HOST = stppeer.Protocol("Bin", "host", recv=[], send=[("Sum", SUM_SCHEMA, 0x01)], binary=True)


class Server:
    """The server program, started per scenario; its report lines are kept."""

    def __init__(self):
        self.proc = subprocess.Popen([SERVER], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            raise RuntimeError("server did not report its port: %r" % (first,))
        self.port = int(first[1])
        self.lines = None

    def finish(self, timeout=20):
        out, err = self.proc.communicate(timeout=timeout)
        self.lines = [l for l in out.splitlines() if l]
        self.stderr = err
        return self.lines

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


class Scenarios(unittest.TestCase):
    def setUp(self):
        self.server = Server()
        self.peer = stppeer.connect(self.server.port, TEXT_HOST, local_rn=1, remote_rn=2, name="host",
                                    timeout=10)
        self.bin = self.peer.add_end(BIN_HOST, 3, 4)

    def tearDown(self):
        self.peer.close()
        self.server.kill()

    def negotiate(self):
        self.peer.negotiate()
        self.bin.negotiate()

    def assert_conforming(self, *besides):
        """Everything the peer received had the writers' exact form (the
        peer's codec notes every deviation), but the replies named."""
        for m in self.peer.received:
            if m.reply_to not in besides:
                self.assertEqual(m.problems, [], m.describe())

    def lines(self, prefix):
        return [l for l in self.server.lines if l.startswith(prefix)]

    def test_negotiation_and_requests_both_ways(self):
        self.negotiate()
        self.assertEqual(self.peer.end.peer_ids,
                         {"add": (0, 1), "poke": (1, 2), "relay": (2, 1), "wait": (3, 1)})
        self.assertEqual(self.peer.end.peer.name, "server")
        self.assertEqual(self.bin.peer_tags, ["aaa", "big", "count", "data", "name", "total", "vals"])
        self.assert_conforming()

        self.assertEqual(self.peer.request("add", {"a": 2, "b": 40}).fields["sum"], 42)

        # The server calls back during a one-way message of ours: the
        # callback carries our chain, one deeper.
        hello = []
        self.peer.on("hello", lambda m: hello.append(m) or {"r": m.fields["n"] * 10})
        self.peer.notify("poke", {"n": 7})
        self.peer.pump_until(lambda: hello, what="hello")
        self.assertEqual(hello[0].depth, 2)

        for lwf in (False, True):
            self.bin.low_word_first = lwf
            r = self.bin.request("Sum", {"vals": {"data": [1, 2, 3]}, "name": "nm", "big": 1 << 40})
            self.assertEqual(r.fields, {"total": (1 << 40) + 6, "name": "nm"})
            self.assertEqual(r.problems, [])

        # A request cut into single bytes.
        seq = self.peer.next_seq()
        orig, depth = self.peer.request_context()
        pkt = w.build_request(w.T_TEXT, 0, w.F_CALL, w.TextWriter().word("add").int("a", 5).int("b", 6).getvalue(),
                              1, 2, seq, orig, depth)
        self.peer.send_bytewise(pkt.encode())
        reply = self.peer.wait_reply(seq)
        self.assertEqual(reply.text.int("sum"), 11)
        self.assert_conforming(seq)  # sent by hand: the peer did not track it

        self.peer.close()
        lines = self.server.finish()
        self.assertIn("NEGOTIATE Test 0 ", lines)
        self.assertIn("NEGOTIATE Bin 0 ", lines)
        self.assertIn("CALL hello 0  r=70", lines)
        self.assertEqual(self.lines("DELIVER Sum"), ["DELIVER Sum count=3 n=3 name=nm lowWordFirst=0",
                                                     "DELIVER Sum count=3 n=3 name=nm lowWordFirst=1"])
        poke_line = [l for l in lines if l.startswith("DELIVER poke")][0]
        self.assertEqual(poke_line.split()[2], "depth=1")
        self.assertEqual(lines[-1], "CLOSED 5 [handleRead]: peer has closed connection")

    def test_callback_nested_three_deep(self):
        self.negotiate()
        seen = []

        def cb(msg):
            seen.append(msg)
            # Inside the server's callback: a request of the same chain, one deeper.
            return {"r": self.peer.request("add", {"a": msg.fields["n"], "b": 1}).fields["sum"]}

        self.peer.on("cb", cb)
        r = self.peer.request("relay", {"n": 5})
        self.assertEqual(r.fields["r"], 106)
        self.assertEqual(seen[0].depth, 2)
        self.assert_conforming()
        self.peer.close()
        self.server.finish()
        relay, add = self.lines("DELIVER relay")[0].split(), self.lines("DELIVER add")[0].split()
        self.assertEqual(relay[2], "depth=1")
        self.assertEqual(add[2], "depth=3")
        self.assertEqual(relay[3], add[3])  # one originator for the whole chain
        self.assertEqual(relay[3], "originator=0x%x" % seen[0].originator)
        self.assertIn("CALL cb 0  r=6", self.server.lines)

    def test_request_of_another_chain_waits_for_the_strict_call(self):
        self.negotiate()
        foreign = {}

        def ask(msg):
            self.assertEqual(msg.flags & 0x41, 0x41)
            # A request of a chain of our own while the server waits strictly:
            # the server holds it back until its call is done.
            seq = self.peer.next_seq()
            body = w.TextWriter().word("add").int("a", 1).int("b", 2).getvalue()
            self.peer.send_packet(w.build_request(w.T_TEXT, 0, w.F_CALL, body, 1, 2, seq, 0x7777, 1), "add")
            foreign["seq"] = seq
            return {"v": 9}

        self.peer.on("ask", ask)
        r = self.peer.request("wait")
        self.assertEqual(r.fields["r"], 9)
        late = self.peer.wait_reply(foreign["seq"])
        self.assertEqual(late.text.int("sum"), 3)
        self.assert_conforming(foreign["seq"])
        order = [m.reply_to for m in self.peer.received if m.kind == "reply"]
        self.assertLess(order.index(r.reply_to), order.index(foreign["seq"]))
        self.peer.close()
        lines = self.server.finish()
        self.assertIn("CALL ask 0  v=9 deferred=1", lines)
        self.assertLess(lines.index("CALL ask 0  v=9 deferred=1"),
                        lines.index("DELIVER add depth=1 originator=0x7777"))

    def test_peer_closing_mid_request(self):
        self.negotiate()

        def cb(msg):
            self.peer.close()
            return stppeer.DEFER

        self.peer.on("cb", cb)
        with self.assertRaises(stppeer.PeerClosed):
            self.peer.request("relay", {"n": 1})
        lines = self.server.finish()
        self.assertIn("CALL cb 5 [handleRead]: peer has closed connection r=0", lines)
        self.assertEqual(lines[-1], "CLOSED 5 [handleRead]: peer has closed connection")

    def test_corrupt_header(self):
        self.negotiate()
        self.assertEqual(self.peer.request("add", {"a": 1, "b": 1}).fields["sum"], 2)
        bad = bytearray(w.build_request(w.T_TEXT, 0, w.F_CALL, b"add ", 1, 2, self.peer.next_seq()).encode())
        bad[0] = 46  # a header length that is not a multiple of 4
        self.peer.send_raw(bytes(bad))
        self.peer.wait_closed()
        lines = self.server.finish()
        self.assertEqual(lines[-1], "CLOSED 1 [handleRead]: remote host sent invalid packet")


def main():
    global SERVER
    if len(sys.argv) < 2:
        sys.exit("usage: peer_scenarios.py SERVER_PROGRAM [unittest options]")
    SERVER = sys.argv.pop(1)
    unittest.main()


if __name__ == "__main__":
    main()
