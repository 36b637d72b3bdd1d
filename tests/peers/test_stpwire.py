"""Tests of the wire codec against hand-computed bytes of the wire format."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import stpwire as w  # noqa: E402


def hx(s):
    """Hex text with blanks to bytes."""
    return bytes.fromhex(s.replace(" ", ""))


GOLDEN_REQUEST = hx("2c000000 04000000 02000000 01000000 02000000 00000000"
                    "0e000000 05000000 41000000 01000000 01000000 00000000")
GOLDEN_TEXT = hx("2c000000 10000000 01000000 02000000 02000000 00000000"
                 "0e000000 ffffffff 01000000 01000000 01000000"
                 "70696e67 206e3a30 78312000 00000000")


class PacketTest(unittest.TestCase):
    def test_golden_packets_build_and_parse(self):
        cases = [
            (GOLDEN_REQUEST, dict(type=14, id=5, flags=0x41, content=b"", src_rn=2, dst_rn=1, seq=2,
                                  originator=1, depth=1)),
            (GOLDEN_TEXT, dict(type=14, id=-1, flags=0x01, content=b"ping n:0x1 ", src_rn=1,
                               dst_rn=2, seq=2, originator=1, depth=1)),
        ]
        for golden, kw in cases:
            with self.subTest(len=len(golden)):
                p = w.make_packet(**kw)
                self.assertEqual(p.encode(), golden)
                (q,) = w.Cutter().feed(golden)
                for k in ("type", "id", "flags", "src_rn", "dst_rn", "seq", "originator", "depth"):
                    self.assertEqual(getattr(q.header, k), kw[k], k)
                self.assertEqual(q.header.reply_to, 0)
                self.assertEqual(q.header.body_len, len(golden) - 44)
                self.assertEqual(q.content(), kw["content"] + bytes(-len(kw["content"]) % 4))
        (q,) = w.Cutter().feed(GOLDEN_TEXT)
        self.assertEqual(q.text(), "ping n:0x1 ")
        self.assertEqual(w.parse_text(q.body).name, "ping")

    def test_short_and_long_headers(self):
        # hdrLen 32: eight words, flags/originator/depth read as 0, body at 32
        short = struct.pack("<8I", 32, 8, 1, 2, 9, 0, 14, 3) + b"ab \0\0\0\0\0"
        (p,) = w.Cutter().feed(short)
        self.assertEqual((p.header.flags, p.header.originator, p.header.depth), (0, 0, 0))
        self.assertEqual((p.header.seq, p.header.id), (9, 3))
        self.assertEqual(p.text(), "ab ")
        # hdrLen 48: the twelfth word is skipped, body at 48
        long = struct.pack("<12I", 48, 4, 1, 2, 9, 0, 14, 3, 1, 7, 2, 0xDEAD) + b"\0" * 4
        (p,) = w.Cutter().feed(long)
        self.assertEqual(p.header.extra, struct.pack("<I", 0xDEAD))
        self.assertEqual((p.header.originator, p.header.depth), (7, 2))
        self.assertEqual(p.body, b"\0" * 4)

    def test_cutter_byte_by_byte_and_many_per_read(self):
        stream = GOLDEN_REQUEST + GOLDEN_TEXT + GOLDEN_REQUEST
        c = w.Cutter()
        got = []
        for i in range(len(stream)):
            got += c.feed(stream[i:i + 1])
            # a packet appears exactly when its last byte arrives
            ends = [48, 108, 156]
            self.assertEqual(len(got), sum(1 for e in ends if e <= i + 1))
        self.assertEqual(c.pending, 0)
        self.assertEqual([p.header.id for p in w.Cutter().feed(stream)], [5, -1, 5])
        # one complete packet and the first 20 bytes of the next
        c = w.Cutter()
        self.assertEqual(len(c.feed(GOLDEN_REQUEST + GOLDEN_TEXT[:20])), 1)
        self.assertEqual(c.pending, 20)
        self.assertEqual(len(c.feed(GOLDEN_TEXT[20:])), 1)

    def test_cutter_pads_unaligned_packets(self):
        # hdrLen + bodyLen not a multiple of 4: the packet occupies the rounded size
        odd = struct.pack("<11I", 44, 6, 1, 2, 3, 0, 14, 0, 0, 0, 1) + b"ab\0\0\0\0" + b"\0\0"
        ps = w.Cutter().feed(odd + GOLDEN_REQUEST)
        self.assertEqual(len(ps), 2)
        self.assertEqual(ps[0].body, b"ab\0\0\0\0")
        self.assertEqual(ps[1].header.id, 5)

    def test_cutter_refuses_bad_headers(self):
        for h, b in [(24, 4), (132, 4), (46, 4), (44, -1), (28, 0)]:
            with self.subTest(hdr=h, body=b):
                c = w.Cutter()
                with self.assertRaises(w.WireError):
                    c.feed(struct.pack("<ii", h, b) + bytes(36))
                with self.assertRaises(w.WireError):
                    c.feed(GOLDEN_REQUEST)
        # fewer than eight bytes: nothing decided yet
        self.assertEqual(w.Cutter().feed(struct.pack("<i", 24)), [])

    def test_reply_copies_the_request_context(self):
        req = w.build_request(14, 3, 0x41, "get x:0x1 ", src_rn=2, dst_rn=1, seq=7,
                              originator=0x00050009, depth=3)
        rep = w.build_reply(req, "val:0x2 ", seq=4)
        h = rep.header
        self.assertEqual((h.type, h.id, h.reply_to, h.src_rn, h.dst_rn, h.originator, h.depth),
                         (-1, -1, 7, 1, 2, 0x00050009, 3))
        self.assertIn("re=7", w.describe(rep))


class TextTest(unittest.TestCase):
    def test_writer_forms(self):
        cases = [
            (lambda t: t.int("block", 5), "block:0x5 "),
            (lambda t: t.int("v", -1), "v:0xffffffff "),
            (lambda t: t.int64("bi", 5), "bi:0x000000005 "),
            (lambda t: t.int64("bi", 1 << 32), "bi:0x100000000 "),
            (lambda t: t.uint(0xAB), "0xab "),
            (lambda t: t.uint64(0x123456789), "0x123456789 "),
            (lambda t: t.token("name", "server"), "name:server "),
            (lambda t: t.token("name", None), "name: "),
            (lambda t: t.word("target_read"), "target_read "),
            (lambda t: t.word(""), " "),
            (lambda t: t.string("str", "a\"b\\c\nd\t\r"), "str:\"a\\\"b\\\\c\\nd\t\r\" "),
            (lambda t: t.string("str", None), "str:null "),
            (lambda t: t.string("str", ""), "str:\"\" "),
            (lambda t: t.quoted("x"), "\"x\" "),
            (lambda t: t.raw_string("fmt", "a:%num% "), "fmt:\"a:%num% \" "),
            (lambda t: t.begin_record("einfo").int("id", 0).string("str", None).end_record(),
             "einfo:{ id:0x0 str:null  } "),
            (lambda t: t.begin_array("data", 2).uint(1).uint(2).end_array(), "data:(0x2 )[ 0x1 0x2  ] "),
            (lambda t: t.begin_array("tags", 0).end_array(), "tags:(0x0 )[  ] "),
            (lambda t: t.begin_array("data", -1).uint(1).end_array(), "data:[ 0x1  ] "),
            (lambda t: t.begin_array(None, 1).begin_record().int("a", 1).end_record().end_array(),
             "(0x1 )[ { a:0x1  }  ] "),
            (lambda t: t.address("addr", 0x1000), "addr:{ 0x000001000  } "),
        ]
        for build, text in cases:
            with self.subTest(text=text):
                tw = w.TextWriter()
                build(tw)
                self.assertEqual(tw.getvalue(), text.encode())
                if text.strip():  # a lone blank reads as no item at all
                    self.assertIsNone(w.canonical_text(text))

    def test_numbers_as_the_readers_take_them(self):
        for text, bits, value in [("-0x10", 32, (-16) & 0xFFFFFFFF), ("+7", 32, 7), ("010", 32, 10),
                                  ("0X10", 32, 0), ("0xFf", 32, 255), ("0x100000005", 32, 5),
                                  ("0x100000005", 64, 0x100000005), ("  12z", 32, 12), ("", 32, 0),
                                  ("0x1ffffffff", 32, 0xFFFFFFFF)]:
            with self.subTest(text=text):
                self.assertEqual(w.parse_number(text, bits), value)
        self.assertEqual(w.Bare("-0x10").signed(), -16)

    def test_parse_tree_and_accessors(self):
        body = ("target_run ti:0x000000007 agent:{ start_addr:{ 0x000001000  } agent_size:0x40  } "
                "name:tok s:\"a\\nb\\\"\" n:null e:\"\" tags:(0x2 )[ alpha beta  ] "
                "msgs:[  ] recs:(0x1 )[ { id:0x1  }  ] ")
        r = w.parse_text(body.encode() + b"\0junk")
        self.assertIsNone(w.canonical_text(body))
        self.assertEqual(r.name, "target_run")
        self.assertEqual(r.int64("ti"), 7)
        self.assertEqual(r.record("agent").address("start_addr"), 0x1000)
        self.assertEqual(r.record("agent").int("agent_size"), 0x40)
        self.assertEqual(r.token("name"), "tok")
        self.assertEqual(r.str("s"), "a\nb\"")
        # a backslash before any other letter reads as that letter; no writer produces it
        self.assertEqual(w.parse_text("s:\"a\\tb\" ").str("s"), "atb")
        self.assertIsNotNone(w.canonical_text("s:\"a\\tb\" "))
        self.assertIsNone(r.str("n"))
        self.assertEqual(r.str("e"), "")
        self.assertIsNone(r.str("absent"))
        self.assertEqual(r.int("absent"), 0)
        self.assertEqual(r.array("tags").words(), ["alpha", "beta"])
        self.assertEqual(r.array("tags").count, 2)
        self.assertIsNone(r.array("msgs").count)
        self.assertEqual(r.array("recs").elements[0].int("id"), 1)

    def test_round_trip_of_built_trees(self):
        tree = [(None, w.Token("call")), ("u", w.U32(3)), ("l", w.U64(0xFFFFFFFFFFFFFFFF)),
                ("s", w.Str("x\ny\"\\")), ("z", w.Str(None)), ("f", w.RawStr("a:%str% ")),
                ("r", w.Record([("a", w.Addr(0x20)), ("t", w.Token(""))])),
                ("arr", w.Array([w.U32(1), w.Str("q"), w.Record([("k", w.U32(2))])])),
                ("un", w.Array([w.U32(9)], count=None))]
        data = w.encode_text(tree)
        back = w.parse_text(data)
        self.assertEqual(w.encode_text(back), data)
        self.assertEqual(back.str("s"), "x\ny\"\\")
        self.assertEqual(back.int64("l"), 0xFFFFFFFFFFFFFFFF)
        self.assertEqual(back.record("r").address("a"), 0x20)
        self.assertEqual(back.record("r").token("t"), "")
        self.assertEqual(back.array("un").count, None)

    def test_malformed_text(self):
        for text in ["a:{ b:0x1 ", "a:\"open", "a:(0x1 [ ", "a:[ x:1 ] ", "a:{ ] ",
                     "a:" + "{ " * 300 + " } " * 300]:
            with self.subTest(text=text[:20]):
                with self.assertRaises(w.TextSyntaxError):
                    w.parse_text(text)
        self.assertIsNotNone(w.canonical_text("a:0x1  b:0x2 "))   # two blanks between items
        self.assertIsNotNone(w.canonical_text("einfo:{ id:0x0 } "))  # one blank before }
        self.assertIsNone(w.canonical_text("a:0x1 "))

    def test_negotiate_golden_and_parse(self):
        golden = ("name:server vstamp:\"1\" flags:0x0 tags:(0x0 )[  ] msgs:(0x2 )[ "
                  "{ id:0x0 name:alpha flags:0x1  } { id:0x1 name:beta flags:0x1  }  ] ")
        body = w.negotiate_body("server", "1", 0, [], [(0, "alpha", 1), (1, "beta", 1)])
        self.assertEqual(body, golden.encode())
        n = w.parse_negotiate(body)
        self.assertEqual((n.name, n.vstamp, n.flags, n.tags), ("server", "1", 0, []))
        self.assertEqual(n.msgs, [(0, "alpha", 1), (1, "beta", 1)])
        self.assertEqual(n.problems, [])
        self.assertEqual(n.ids()["beta"], (1, 1))
        # tags in byte order: upper case before '_' before lower case
        body = w.negotiate_body("plugin", "1", 0, ["Zed", "_x", "a"], [(100, "b", 0x12)])
        n = w.parse_negotiate(body)
        self.assertEqual(n.tags, ["Zed", "_x", "a"])
        self.assertEqual(n.msgs, [(100, "b", 0x12)])
        self.assertEqual(n.problems, [])
        bad = w.parse_negotiate(w.negotiate_body("x", "1", 0, ["b", "a"], [(0, "z", 1), (1, "y", 1)]))
        self.assertIn("tags not sorted in byte order", bad.problems)
        self.assertIn("msgs not sorted in byte order", bad.problems)

    def test_interface_reply(self):
        rows = [("alpha", "bi:%lnum% | einfo:{id:%num% str:%str% } "), ("beta", "")]
        body = w.interface_reply_body(rows)
        self.assertEqual(body, b"msgs:(0x2 )[ { name:alpha fmt:\"bi:%lnum% | einfo:{id:%num% "
                               b"str:%str% } \"  } { name:beta fmt:\"\"  }  ] ")
        self.assertEqual(w.parse_interface_reply(body + b"\0\0"), rows)


class BinaryTest(unittest.TestCase):
    # (writer call, bytes without 0x200, bytes with 0x200)
    CASES = [
        (lambda b: b.u32(3, 7), "24030000 07000000", None),
        (lambda b: b.u8(2, 1), "21020000 01", None),
        (lambda b: b.u16(2, 0x102), "22020000 0201", None),
        (lambda b: b.string(1, "ab"), "10010000 03000000 616200", None),
        (lambda b: b.string(1, None), "10010000 00000000", None),
        (lambda b: b.string(1, ""), "10010000 01000000 00", None),
        (lambda b: b.u64(4, 0x0000000100000002), "28040000 01000000 02000000",
         "28040000 02000000 01000000"),
        (lambda b: b.end_record(_rec(b)), "40060000 08000000 24030000 07000000",
         None),
        (lambda b: b.counted_array(5, [1, 2], 2), "50050000 08000000 02000000 01000200",
         "50050000 0a000000 02000000 02 00 01000200"),
        (lambda b: b.array(5, [1, 2, 3], 1), "50050000 03000000 010203",
         "50050000 04000000 01010203"),
        (lambda b: b.counted_array(7, [0x100000002], 8), "50070000 0c000000 01000000 01000000 02000000",
         "50070000 10000000 01000000 08 000000 02000000 01000000"),
        (lambda b: b.float32(9, 1.5), "34090000 0000c03f", None),
        (lambda b: b.u32(-1, 5), "24ffffff 05000000", None),
    ]

    def test_tag_examples(self):
        for build, plain, lwf in self.CASES:
            for flag, expect in ((False, plain), (True, lwf or plain)):
                with self.subTest(bytes=expect, lwf=flag):
                    bw = w.BinWriter(low_word_first=flag)
                    build(bw)
                    self.assertEqual(bw.getvalue(), hx(expect))

    def test_round_trip_through_a_packet(self):
        for flag in (0, w.F_LOW_WORD_FIRST):
            with self.subTest(flags=flag):
                bw = w.BinWriter(low_word_first=bool(flag))
                bw.u8(1, 0xFE).string(2, "héllo").u64(3, 0x1122334455667788).u16(4, 7)
                t = bw.begin_record(5)
                bw.u32(6, 9).string(7, None)
                bw.end_record(t)
                bw.counted_array(8, [1, 0xFFFFFFFF], 4).array(9, [5, 6], 8).float64(10, -2.25)
                p = w.make_packet(15, 2, 0x02 | flag, bw.getvalue(), 1, 2, 2)
                (q,) = w.Cutter().feed(p.encode())
                self.assertIsNone(w.canonical_binary(q))
                fs, probs = w.parse_fields(q.packet_bytes(), 44, 44 + q.header.body_len,
                                           q.low_word_first)
                self.assertEqual(probs, [])
                self.assertEqual([f.id for f in fs], [1, 2, 3, 4, 5, 8, 9, 10])
                self.assertEqual(fs[0].int(), 0xFE)
                self.assertEqual(fs[1].string(), "héllo")
                self.assertEqual(fs[2].int(), 0x1122334455667788)
                self.assertEqual(fs[3].int(), 7)
                inner = fs[4].fields()
                self.assertEqual((inner[0].int(), inner[1].string()), (9, None))
                self.assertEqual(fs[5].array(4, counted=True), [1, 0xFFFFFFFF])
                self.assertEqual(fs[6].array(8), [5, 6])
                self.assertEqual(fs[7].float(), -2.25)

    def test_hostile_bodies(self):
        def body(raw):
            data = w.Header(44, len(raw)).pack() + raw
            return w.parse_fields(data, 44, len(data))
        # length past the end of the scope is cut and reported
        fs, probs = body(hx("50010000 ff000000 01020304 00000000"))
        self.assertEqual(len(fs), 1)
        self.assertEqual(fs[0].length, 8)
        self.assertTrue(probs)
        # a negative string length ends the walk instead of skipping backwards
        fs, probs = body(hx("10010000 fcffffff 24020000 01000000 00000000"))
        self.assertTrue(probs)
        # a counted array claiming more elements than it holds
        fs, probs = body(hx("50010000 08000000 05000000 01000000 00000000"))
        self.assertEqual(fs[0].array(4, counted=True), [1])
        self.assertTrue(fs[0].problems)
        # non-zero padding makes a body non-canonical
        p = w.make_packet(15, 0, 0, hx("21010000 01ff0000"))
        self.assertIsNotNone(w.canonical_binary(p))


def _rec(b):
    t = b.begin_record(6)
    b.u32(3, 7)
    return t


class SchemaTest(unittest.TestCase):
    def test_parse_forms(self):
        s = w.Schema.parse("ti:%lnum% agent:{start_addr:{} agent_size:%num% } "
                           "data:{count:%num% data:*(count)[%num%] } | einfo:{id:%num% str:%str% } ")
        self.assertEqual([f.name for f in s.request], ["ti", "agent", "data"])
        self.assertEqual(s.request[1].fields[0].kind, "addr")
        arr = s.request[2].fields[1]
        self.assertEqual((arr.kind, arr.count, arr.elem.kind), ("array", "count", "num"))
        self.assertEqual([f.name for f in s.reply[0].fields], ["id", "str"])
        s = w.Schema.parse("rn_list:{count:%u4% data:%dar%(count, %u4%) } ")
        dar = s.request[0].fields[1]
        self.assertEqual((dar.kind, dar.count, dar.elem.kind), ("dar", "count", "u4"))
        s = w.Schema.parse("| plugin_info:{count:%u4% data:*(count)[{_persistent:%u1% _exec:%str% }] } ")
        self.assertEqual(s.request, [])
        self.assertEqual([f.name for f in s.reply[0].fields[1].elem.fields], ["_persistent", "_exec"])
        self.assertEqual(w.Schema.parse("").request, [])
        for bad in ["a:%nope% ", "a ", "a:*(n)[%num% "]:
            with self.assertRaises(w.SchemaError):
                w.Schema.parse(bad)

    def test_text_by_schema(self):
        s = w.Schema.parse("bi:%lnum% addr:{} buffer:{count:%num% data:*(count)[%num%] } "
                           "einfo_set:%num% | einfo:{id:%num% str:%str% } ")
        entries = w.values_to_text(s.request, {"bi": 5, "addr": 0x1000,
                                               "buffer": {"data": [1, 2]}, "einfo_set": 1})
        text = w.encode_text(entries)
        self.assertEqual(text, b"bi:0x000000005 addr:{ 0x000001000  } buffer:{ count:0x2 "
                               b"data:(0x2 )[ 0x1 0x2  ]  } einfo_set:0x1 ")
        probs = []
        vals = w.text_to_values(s.request, w.parse_text(text), probs)
        self.assertEqual(vals, {"bi": 5, "addr": 0x1000, "buffer": {"count": 2, "data": [1, 2]},
                                "einfo_set": 1})
        self.assertEqual(probs, [])
        probs = []
        w.text_to_values(s.reply, w.parse_text("einfo:{ str:\"x\" id:0x1  } extra:0x1 "), probs)
        self.assertEqual(sorted(probs), ["einfo.field str out of order", "unexpected field extra"])
        # numbers must stand in the writers' form for their type
        probs = []
        vals = w.text_to_values(s.request, w.parse_text("bi:0x5 addr:{ 0x1000  } einfo_set:0x01 "), probs)
        self.assertEqual((vals["bi"], vals["addr"], vals["einfo_set"]), (5, 0x1000, 1))
        self.assertEqual(sorted(probs), ["addr: 64-bit number '0x1000' not in the writers' form",
                                         "bi: 64-bit number '0x5' not in the writers' form",
                                         "einfo_set: 32-bit number '0x01' not in the writers' form",
                                         "field buffer missing"])

    def test_binary_by_schema_string_lists_and_records(self):
        names = w.field_names(["name_list:{count:%u4% data:*(count)[%str%] } ",
                               "| plugin_info:{count:%u4% data:*(count)[{_pid:%u4% _exec:%str% }] } ",
                               "rn_list:{count:%u4% data:%dar%(count, %u4%) } x:%u8% b:%u1% "])
        self.assertEqual(names, ["_exec", "_pid", "b", "count", "data", "name_list", "plugin_info",
                                 "rn_list", "x"])
        tags = {n: i for i, n in enumerate(names)}
        s = w.Schema.parse("name_list:{count:%u4% data:*(count)[%str%] } "
                           "rn_list:{count:%u4% data:%dar%(count, %u4%) } x:%u8% b:%u1% ")
        bw = w.BinWriter()
        w.values_to_binary(bw, s.request, {"name_list": {"data": ["a", None]},
                                           "rn_list": {"data": [7, 8, 9]}, "x": 1 << 40, "b": 1},
                           tags)
        # name_list record: count twice, then each string under "data"
        c, d = tags["count"], tags["data"]
        expect = w.BinWriter()
        t = expect.begin_record(tags["name_list"])
        expect.u32(c, 2).u32(c, 2).string(d, "a").string(d, None)
        expect.end_record(t)
        t = expect.begin_record(tags["rn_list"])
        expect.u32(c, 3).counted_array(d, [7, 8, 9], 4)
        expect.end_record(t)
        expect.u64(tags["x"], 1 << 40).u8(tags["b"], 1)
        self.assertEqual(bw.getvalue(), expect.getvalue())
        p = w.make_packet(15, 0, 2, bw.getvalue())
        fs, _ = w.parse_fields(p.packet_bytes(), 44, 44 + p.header.body_len)
        probs = []
        vals = w.binary_to_values(s.request, fs, names, probs)
        self.assertEqual(probs, [])
        self.assertEqual(vals, {"name_list": {"count": 2, "data": ["a", None]},
                                "rn_list": {"count": 3, "data": [7, 8, 9]}, "x": 1 << 40, "b": 1})
        # the reply of a call with a list of records
        r = w.Schema.parse("| plugin_info:{count:%u4% data:*(count)[{_pid:%u4% _exec:%str% }] } ")
        bw = w.BinWriter()
        w.values_to_binary(bw, r.reply, {"plugin_info": {"data": [{"_pid": 4, "_exec": "/bin/x"}]}},
                           tags)
        p = w.make_packet(-1, -1, 0, bw.getvalue())
        fs, _ = w.parse_fields(p.packet_bytes(), 44, 44 + p.header.body_len)
        vals = w.binary_to_values(r.reply, fs, names)
        self.assertEqual(vals["plugin_info"]["data"], [{"_pid": 4, "_exec": "/bin/x"}])

    def test_binary_decode_notes_mismatches(self):
        names = ["count", "data", "name_list"]
        s = w.Schema.parse("name_list:{count:%u4% data:*(count)[%str%] } ")
        bw = w.BinWriter()
        t = bw.begin_record(2)
        bw.u32(0, 5).u32(0, 1).string(1, "only").u8(1, 3)
        bw.end_record(t)
        p = w.make_packet(15, 0, 2, bw.getvalue())
        fs, _ = w.parse_fields(p.packet_bytes(), 44, 44 + p.header.body_len)
        probs = []
        vals = w.binary_to_values(s.request, fs, names, probs)
        self.assertEqual(vals["name_list"], {"count": 5, "data": ["only"]})
        self.assertIn("name_list.data: count 5, element count 1", probs)
        self.assertIn("name_list.unexpected field data", probs)


if __name__ == "__main__":
    unittest.main()
