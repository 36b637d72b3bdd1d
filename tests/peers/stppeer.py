"""An STP peer over TCP on 127.0.0.1, for test scenarios.

The peer has its own codec (``stpwire``) and knows nothing of the C++ side.
It is single-threaded and synchronous: nothing happens unless the script
sends, waits or pumps, and every wait has a timeout.

Quick start::

    import stppeer
    proto = stppeer.Protocol("FlashDriver", "host",
                             recv=[("get_arch_info", "bi:%lnum% | arch_info:{count:%num% data:*(count)[%num%] } ", 0x1)],
                             send=[("detect", "ti:%lnum% bank:%num% | bi:%lnum% ", 0x1)])
    peer = stppeer.connect(port, proto, local_rn=1, remote_rn=2)
    peer.negotiate()
    peer.on("get_arch_info", lambda msg: {"arch_info": {"data": [0] * 32}})
    reply = peer.request("detect", {"ti": 1, "bank": 0})
    print(reply.fields["bi"])

Contents
    ``Protocol``  the message set of one end: receive rows (ids = index in
                  byte order of the names), send rows, field-name table.
    ``Connection`` one TCP connection: framing, sequence numbers, the call
                  context (originator and depth), replies, logging, raw sends.
    ``End``       one protocol end on a connection, addressed by its local
                  and remote routing numbers: negotiation, requests, handlers.
    ``Peer``      a Connection with one default End; ``connect`` and
                  ``Listener.accept`` make one.
    ``Message``   a received packet, decoded.

Waiting and serving (on a Connection or Peer; ``timeout`` defaults to the
connection's, 5 s): ``request`` (send and await the reply), ``wait_reply``,
``wait_for(name)`` (the next received message of that name),
``pump(seconds)``, ``pump_until(predicate)``, ``serve(seconds, until)`` (for
a peer that only answers, e.g. from a thread), ``wait_closed``.  Raw sends:
``send_raw``, ``send_bytewise``, ``send_packet``; ``shutdown_write`` and
``close`` end the connection at any point, mid-request included.

Handlers (``end.on(name, handler)``) are called with the Message; their
result becomes the reply when the request asks for one:

    None        an empty reply (a command message gets __ret:0x0)
    dict        reply fields, encoded by the reply fields of the row's schema
    list        text entries (name, value) written as they are
    bytes / str the reply content unchanged
    int         for a command message: the __ret value
    DEFER       no reply now; answer later with ``end.reply(msg, ...)``

A handler may itself send requests; they carry the originator of the
message being handled and its depth + 1.  While a reply is awaited,
incoming requests are handled at once, nested.  A second request at the
same level while one is pending is refused (``allow_concurrent=True``
forces it, for tests of misbehaving peers).

Every decoded packet is logged as one line into ``log_lines`` (and to
standard error when STPPEER_LOG is set, or to the ``log`` callable given).
"""

import collections
import os
import select
import socket
import sys
import time

import stpwire as w

__all__ = ["Protocol", "Row", "Connection", "End", "Peer", "Message", "Listener", "connect",
           "listen", "PeerError", "PeerTimeout", "PeerClosed", "DEFER", "LOOPBACK"]

LOOPBACK = "127.0.0.1"
DEFAULT_TIMEOUT = 5.0

DEFER = object()


class PeerError(Exception):
    """Misuse of the peer, or a refusal of the other side's protocol."""


class PeerTimeout(PeerError):
    """A wait ran out of time."""


class PeerClosed(PeerError):
    """The connection ended while waiting."""


def _check_host(host):
    if host not in (LOOPBACK, "localhost"):
        raise ValueError("test peers talk to 127.0.0.1 only, not %r" % (host,))
    return LOOPBACK


# ---------------------------------------------------------------------------
# Protocol description

class Row:
    """One message table row: name, schema text and row flags."""

    def __init__(self, name, schema="", flags=0x01):
        self.name = name
        self.schema_text = schema or ""
        self.flags = flags
        self._schema = None

    @property
    def schema(self):
        if self._schema is None:
            self._schema = w.Schema.parse(self.schema_text)
        return self._schema

    def __repr__(self):
        return "Row(%r, %r, 0x%x)" % (self.name, self.schema_text, self.flags)


def _rows(rows):
    out = []
    for r in rows:
        out.append(r if isinstance(r, Row) else Row(*r))
    out.sort(key=lambda r: w.to_bytes(r.name))
    names = [r.name for r in out]
    if len(set(names)) != len(names):
        raise ValueError("duplicate message names")
    return out


class Protocol:
    """The message set of one protocol end.

    ``recv`` and ``send`` are rows (name, schema[, flags]); both tables are
    sorted by name in byte order and a receive row's id is its index.
    ``tags`` is the field-name table of a binary protocol: by default the
    sorted set of every field name in all schemas (an empty table for a
    text protocol).  ``header_flags`` gives the header flags that requests
    and notifications of a message carry when the caller passes none."""

    def __init__(self, group, role, recv=(), send=(), vstamp="1", flags=0, tags=None, binary=False,
                 header_flags=None):
        self.group = group
        self.header_flags = dict(header_flags or {})
        self.role = role
        self.vstamp = vstamp
        self.flags = flags
        self.binary = binary
        self.recv = _rows(recv)
        self.send = _rows(send)
        if tags is None:
            tags = w.field_names([r.schema_text for r in self.recv + self.send]) if binary else []
        self.tags = list(tags)
        self.tag_ids = {n: i for i, n in enumerate(self.tags)}
        self._recv_ids = {r.name: i for i, r in enumerate(self.recv)}
        self._send = {r.name: r for r in self.send}

    def recv_id(self, name):
        return self._recv_ids.get(name, -1)

    def recv_row(self, key):
        """A receive row by id or name (None when there is none)."""
        if isinstance(key, int):
            return self.recv[key] if 0 <= key < len(self.recv) else None
        i = self._recv_ids.get(key)
        return None if i is None else self.recv[i]

    def send_row(self, name):
        return self._send.get(name)

    def announced_rows(self):
        """(id, name, flags) of the receive table, as negotiation announces it."""
        return [(i, r.name, r.flags) for i, r in enumerate(self.recv)]


# ---------------------------------------------------------------------------
# Messages

class Message:
    """A received packet.  ``kind`` is one of reply, control, command, text,
    binary, sync, dropped, other.  ``name`` is the message name when known;
    ``fields`` the values decoded by schema; ``text`` the parsed text body
    (a stpwire.Record) of text-bodied packets; ``tagged`` the TagFields of a
    binary body; ``problems`` whatever did not conform."""

    def __init__(self, packet, connection):
        self.packet = packet
        self.header = packet.header
        self.connection = connection
        self.end = None
        self.name = None
        self.row = None
        self.text = None
        self.tagged = None
        self.fields = {}
        self.action = None
        self.problems = []
        self.kind = {w.T_REPLY: "reply", w.T_CONTROL: "control", w.T_COMMAND: "command",
                     w.T_TEXT: "text", w.T_BINARY: "binary", w.T_SYNC: "sync",
                     w.T_DROPPED: "dropped", w.T_CHANNEL: "dropped"}.get(self.header.type, "other")

    seq = property(lambda self: self.header.seq)
    reply_to = property(lambda self: self.header.reply_to)
    flags = property(lambda self: self.header.flags)
    originator = property(lambda self: self.header.originator)
    depth = property(lambda self: self.header.depth)
    src_rn = property(lambda self: self.header.src_rn)
    dst_rn = property(lambda self: self.header.dst_rn)

    @property
    def wants_reply(self):
        return bool(self.header.flags & w.F_CALL)

    def parse_text(self, skip_name=False):
        """Parse the text body into ``self.text`` (noting syntax problems and
        deviations from the writers' form); returns the scope of the items,
        without the leading name word when ``skip_name``."""
        raw = self.packet.text()
        try:
            self.text = w.parse_text(raw)
        except w.TextSyntaxError as e:
            self.problems.append("text body: %s" % e)
            self.text = w.Record()
            return self.text
        c = w.canonical_text(raw)
        if c:
            self.problems.append(c)
        if skip_name and self.text.name is not None:
            return w.Record(self.text.entries[1:])
        return self.text

    def parse_binary(self):
        data = self.packet.packet_bytes()
        h = self.header
        self.tagged, probs = w.parse_fields(data, h.hdr_len, h.hdr_len + h.body_len,
                                            self.packet.low_word_first)
        self.problems.extend(probs)
        if not probs:
            c = w.canonical_binary(self.packet)
            if c:
                self.problems.append(c)
        return self.tagged

    def describe(self):
        if self.kind in ("binary",) or (self.kind == "reply" and self.tagged is not None):
            detail = repr(self.fields) if self.fields or self.tagged == [] else self.packet.content().hex()
        else:
            detail = None
        line = w.describe(self.packet, self.name, detail)
        if self.problems:
            line += " !! " + "; ".join(self.problems)
        return line

    def __repr__(self):
        return "<Message %s>" % self.describe()


# ---------------------------------------------------------------------------
# Connection

class Connection:
    """One STP connection over a TCP socket.

    Sequence numbers start at 2 (the counter starts at 1 and is advanced
    before each packet; 0 is skipped).  Requests sent while no message is
    being handled start a new call chain: originator = (originator_id << 16)
    | chain number (16 bits, 0 skipped), depth 1."""

    def __init__(self, sock, name="peer", timeout=DEFAULT_TIMEOUT, originator_id=0, log=None,
                 max_packet=64 << 20):
        self.sock = sock
        self.name = name
        self.timeout = timeout
        self.originator_id = originator_id & 0xFFFF
        self._log_cb = log
        self.log_lines = []
        self._verbose = bool(os.environ.get("STPPEER_LOG"))
        self.cutter = w.Cutter(max_packet)
        self._queue = collections.deque()
        self._seq = 1
        self._chain = 0
        self._ctx = []
        self._level = 0
        self._replies = {}
        self._outstanding = {}      # seq -> (level, end, row, type)
        self.ends = {}
        self.unclaimed = []
        self.received = []
        self._taken = set()
        self.syncs = []
        self.closed = False
        self.close_reason = None

    # -- logging
    def log(self, line):
        line = "%s %s" % (self.name, line)
        self.log_lines.append(line)
        if self._log_cb:
            self._log_cb(line)
        if self._verbose:
            sys.stderr.write(line + "\n")

    # -- ends
    def add_end(self, protocol, local_rn, remote_rn):
        """Attach a protocol end.  Messages that arrived for it before are
        handled at the next pump or wait, so that its handlers can be set
        first."""
        key = (remote_rn, local_rn)
        if key in self.ends:
            raise PeerError("an end already listens on rn %d<-%d" % (local_rn, remote_rn))
        end = End(self, protocol, local_rn, remote_rn)
        self.ends[key] = end
        early = [m for m in self.unclaimed if (m.src_rn, m.dst_rn) == key]
        self.unclaimed = [m for m in self.unclaimed if (m.src_rn, m.dst_rn) != key]
        self._queue.extendleft(m.packet for m in reversed(early))
        return end

    def remove_end(self, end):
        self.ends.pop((end.remote_rn, end.local_rn), None)

    # -- sequence and call context
    def next_seq(self):
        self._seq = (self._seq + 1) & w.M32 or 1
        return self._seq

    def request_context(self):
        """(originator, depth) for a new request."""
        if self._ctx:
            orig, depth = self._ctx[-1]
            return orig, (depth + 1) & 0xFFFF
        self._chain = (self._chain + 1) & 0xFFFF or 1
        return (self.originator_id << 16) | self._chain, 1

    # -- sending
    def send_packet(self, packet, name=None, detail=None):
        """Send a packet as built (its seq is not changed) and log it."""
        self.log("SEND " + w.describe(packet, name, detail))
        self._sendall(packet.encode())

    def send_raw(self, data):
        """Send bytes as they are (corrupt headers, partial packets)."""
        self.log("SEND RAW %d bytes %s" % (len(data), bytes(data[:64]).hex()))
        self._sendall(bytes(data))

    def send_bytewise(self, data, pause=0.0):
        """Send bytes one at a time (the other side must cut packets from
        single bytes)."""
        self.log("SEND BYTEWISE %d bytes" % len(data))
        for i in range(len(data)):
            self._sendall(data[i:i + 1])
            if pause:
                time.sleep(pause)

    def _sendall(self, data):
        if self.closed:
            raise PeerClosed("connection is closed (%s)" % self.close_reason)
        try:
            self.sock.sendall(data)
        except OSError as e:
            self._mark_closed("send failed: %s" % e)
            raise PeerClosed(self.close_reason)

    def shutdown_write(self):
        """Half-close: the other side reads end of stream."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def close(self):
        if not self.closed:
            self._mark_closed("closed by us")
        try:
            self.sock.close()
        except OSError:
            pass

    def _mark_closed(self, reason):
        if not self.closed:
            self.closed = True
            self.close_reason = reason
            self.log("CLOSED %s" % reason)

    # -- receiving
    def _read(self, timeout):
        """Read once (waiting at most ``timeout`` seconds); False on timeout."""
        if self.closed:
            return False
        try:
            r, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        except (OSError, ValueError) as e:
            self._mark_closed("select failed: %s" % e)
            return True
        if not r:
            return False
        try:
            data = self.sock.recv(65536)
        except OSError as e:
            self._mark_closed("read failed: %s" % e)
            return True
        if not data:
            self._mark_closed("peer closed the connection")
            return True
        try:
            self._queue.extend(self.cutter.feed(data))
        except w.WireError as e:
            self._mark_closed("invalid packet: %s" % e)
        return True

    def pump(self, timeout=0.0):
        """Handle what arrives during ``timeout`` seconds (0: only what is
        already there).  Returns the number of packets handled."""
        deadline = time.monotonic() + timeout
        n = 0
        while True:
            while self._queue:
                self._route(self._queue.popleft())
                n += 1
            left = deadline - time.monotonic()
            if self.closed or not self._read(max(0.0, left)):
                if left <= 0 or self.closed:
                    return n

    def pump_until(self, predicate, timeout=None, what="condition"):
        """Handle incoming packets until ``predicate()`` is true.  Raises
        PeerTimeout after ``timeout`` seconds, PeerClosed when the
        connection ends first."""
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while True:
            if predicate():
                return
            if self._queue:
                self._route(self._queue.popleft())
                continue
            if self.closed:
                raise PeerClosed("%s: connection closed while waiting for %s" % (self.name, what))
            left = deadline - time.monotonic()
            if left <= 0:
                raise PeerTimeout("%s: timed out waiting for %s" % (self.name, what))
            self._read(left)

    def wait_reply(self, seq, timeout=None):
        """The reply to the request with sequence number ``seq``."""
        try:
            self.pump_until(lambda: seq in self._replies, timeout, "the reply to seq %d" % seq)
        finally:
            self._outstanding.pop(seq, None)
        return self._replies.pop(seq)

    def wait_for(self, match, timeout=None):
        """The next received message (request, event or control message) that
        ``match`` selects and that no earlier wait_for returned: ``match`` is
        a message name or a callable taking the Message."""
        pred = (lambda m: m.name == match) if isinstance(match, str) else match

        def found():
            for k, m in enumerate(self.received):
                if k not in self._taken and m.kind != "reply" and pred(m):
                    self._taken.add(k)
                    found.msg = m
                    return True
            return False
        found.msg = None
        self.pump_until(found, timeout, "message %s" % (match if isinstance(match, str) else "?"))
        return found.msg

    def serve(self, timeout, until=None):
        """Handle incoming packets for up to ``timeout`` seconds, until the
        connection closes or ``until()`` is true.  Returns "closed", "until"
        or "timeout"."""
        deadline = time.monotonic() + timeout
        while True:
            if until is not None and until():
                return "until"
            if self._queue:
                self._route(self._queue.popleft())
                continue
            if self.closed:
                return "closed"
            left = deadline - time.monotonic()
            if left <= 0:
                return "timeout"
            self._read(min(left, 0.05))

    def wait_closed(self, timeout=None):
        """Wait until the other side closes the connection (or it fails)."""
        try:
            self.pump_until(lambda: self.closed, timeout, "the connection to close")
        except PeerClosed:
            pass

    def _route(self, packet):
        msg = Message(packet, self)
        h = packet.header
        if h.type == w.T_REPLY:
            info = self._outstanding.get(h.reply_to)
            if info is not None:
                info[1]._decode_reply(msg, info[2], info[3])
            else:
                msg.problems.append("reply to no pending request")
                msg.parse_text()
            self.log("RECV " + msg.describe())
            self.received.append(msg)
            self._replies[h.reply_to] = msg
            return
        if h.type in (w.T_CONTROL, w.T_COMMAND, w.T_TEXT, w.T_BINARY):
            end = self.ends.get((h.src_rn, h.dst_rn))
            if end is None:
                if h.type != w.T_BINARY:
                    msg.parse_text()
                self.log("RECV (no end) " + msg.describe())
                self.received.append(msg)
                self.unclaimed.append(msg)
                return
            end._decode(msg)
            self.log("RECV " + msg.describe())
            self.received.append(msg)
            end._deliver(msg)
            return
        if h.type == w.T_SYNC:
            self.syncs.append((h.src_rn, h.dst_rn))
        elif h.type not in (w.T_DROPPED, w.T_CHANNEL):
            msg.problems.append("unknown message type %d" % h.type)
        self.log("RECV " + msg.describe())
        self.received.append(msg)

    def send_transport_sync(self, src_rn, dst_rn):
        """A transport sync packet (type 5, id 0, flags 0)."""
        orig, depth = self.request_context()
        self.send_packet(w.make_packet(w.T_SYNC, 0, 0, b"", src_rn, dst_rn, self.next_seq(), 0,
                                       orig, depth))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---------------------------------------------------------------------------
# Protocol end

class End:
    """One protocol end on a connection.  Incoming packets with (srcRN,
    dstRN) = (remote_rn, local_rn) come here; packets it sends carry
    (local_rn, remote_rn)."""

    def __init__(self, connection, protocol, local_rn, remote_rn):
        self.conn = connection
        self.protocol = protocol
        self.local_rn = local_rn
        self.remote_rn = remote_rn
        self.handlers = {}
        self.default_handler = None
        self.negotiated = False
        self.peer = None             # stpwire.Negotiation of the other side
        self.peer_ids = {}           # name -> (id, flags) the other side receives
        self.peer_tags = []          # the other side's field-name table
        self.sync_pending = 0
        self.low_word_first = False  # write binary bodies with flag 0x200

    # -- handlers
    def on(self, name, handler):
        """Handle the received message ``name`` with ``handler(msg)``."""
        self.handlers[name] = handler
        return handler

    def on_default(self, handler):
        """Handler for messages without one of their own."""
        self.default_handler = handler

    # -- negotiation
    def send_negotiate(self, rows=None, tags=None, flags=None, role=None, vstamp="__own__"):
        """Send CTL_MID_NEGOTIATE; the arguments replace items of the
        announcement (rows as (id, name, flags)) for tests of odd peers."""
        p = self.protocol
        body = w.negotiate_body(p.role if role is None else role,
                                p.vstamp if vstamp == "__own__" else vstamp,
                                p.flags if flags is None else flags,
                                p.tags if tags is None else tags,
                                p.announced_rows() if rows is None else rows)
        self._send_control(w.CTL_NEGOTIATE, w.F_ONEWAY, body)

    def wait_negotiated(self, timeout=None):
        self.conn.pump_until(lambda: self.negotiated, timeout, "the peer's CTL_MID_NEGOTIATE")

    def negotiate(self, timeout=None):
        """Send our announcement and wait for the other side's."""
        self.send_negotiate()
        self.wait_negotiated(timeout)

    def assume_same_interface(self):
        """Take the other side to have our tables (no negotiation)."""
        self.peer_ids = {r.name: (i, r.flags) for i, r in enumerate(self.protocol.send)}
        self.peer_tags = list(self.protocol.tags)
        self.negotiated = True

    def request_interface(self, timeout=None):
        """CTL_MID_INTERFACE: the other side's (name, schema) rows."""
        seq = self._send_control(w.CTL_INTERFACE, w.F_CALL, b"", track=True)
        reply = self.conn.wait_reply(seq, timeout)
        return w.parse_interface_reply(reply.packet.text())

    def send_sync(self):
        self._send_control(w.CTL_SYNC, w.F_ONEWAY, b"")

    def synchronize(self, timeout=None):
        """Send CTL_MID_SYNC and wait for the other side's."""
        self.send_sync()
        self.conn.pump_until(lambda: self.sync_pending > 0, timeout, "the peer's CTL_MID_SYNC")
        self.sync_pending -= 1

    def _send_control(self, cid, flags, body, track=False):
        orig, depth = self.conn.request_context()
        seq = self.conn.next_seq()
        if track:
            self.conn._outstanding[seq] = (self.conn._level, self, None, w.T_CONTROL)
        self.conn.send_packet(w.build_request(w.T_CONTROL, cid, flags, body, self.local_rn,
                                              self.remote_rn, seq, orig, depth))
        return seq

    # -- requests
    def _peer_id(self, name):
        if name in self.peer_ids:
            return self.peer_ids[name][0]
        if not self.negotiated:
            raise PeerError("%s: not negotiated; pass id= to send %s" % (self.conn.name, name))
        if self.peer and self.peer.flags & 1:
            return -1
        raise PeerError("%s: the other side does not receive %s" % (self.conn.name, name))

    def _content(self, name, row, type, fields, body, entries, action, name_word, lwf, reply=False):
        if body is not None:
            return w.to_bytes(body)
        schema_fields = (row.schema.reply if reply else row.schema.request) if row else []
        if type == w.T_BINARY:
            bw = w.BinWriter(lwf)
            w.values_to_binary(bw, schema_fields, fields or {}, self.protocol.tag_ids)
            return bw.getvalue()
        tw = w.TextWriter()
        if name_word:
            tw.word(name)
        if action is not None:
            tw.int("__action", action)
        items = entries if entries is not None else w.values_to_text(schema_fields, fields or {})
        return tw.getvalue() + w.encode_text(items)

    def send_request(self, name, fields=None, *, body=None, entries=None, type=None, flags=None,
                     id=None, action=None, name_word=True, allow_concurrent=False):
        """Send a request without waiting; returns its sequence number.

        ``fields`` (a dict) is encoded by the request fields of the send row's
        schema; ``entries`` (text only) are written as they are; ``body``
        replaces the whole content (name word included).  ``type`` defaults
        to 15 for a binary protocol, 13 when ``action`` is given, else 14.
        ``id`` defaults to the id the other side announced."""
        row = self.protocol.send_row(name)
        if flags is None:
            flags = self.protocol.header_flags.get(name, w.F_CALL)
        if type is None:
            type = w.T_BINARY if self.protocol.binary else (w.T_COMMAND if action is not None
                                                            else w.T_TEXT)
        if type == w.T_COMMAND and action is None:
            action = 0
        if id is None:
            id = self._peer_id(name)
        wants = bool(flags & w.F_CALL)
        c = self.conn
        if wants and not allow_concurrent:
            busy = [s for s, info in c._outstanding.items() if info[0] == c._level]
            if busy:
                raise PeerError("%s: request %s while seq %d is pending" % (c.name, name, busy[0]))
        lwf = bool(flags & w.F_LOW_WORD_FIRST) or (self.low_word_first and type == w.T_BINARY)
        if lwf:
            flags |= w.F_LOW_WORD_FIRST
        content = self._content(name, row, type, fields, body, entries, action, name_word, lwf)
        orig, depth = c.request_context()
        seq = c.next_seq()
        if wants:
            c._outstanding[seq] = (c._level, self, row, type)
        detail = repr(fields or {}) if type == w.T_BINARY and body is None else None
        c.send_packet(w.build_request(type, id, flags, content, self.local_rn, self.remote_rn, seq,
                                      orig, depth), name, detail)
        return seq

    def request(self, name, fields=None, *, timeout=None, **kw):
        """Send a request and return its reply (a Message whose ``fields``
        hold the reply values).  Requests arriving meanwhile are handled."""
        if kw.get("flags") is None:
            kw["flags"] = self.protocol.header_flags.get(name, w.F_CALL)
        if not kw["flags"] & w.F_CALL:
            raise PeerError("request() needs flag 0x1; use notify() for one-way messages")
        seq = self.send_request(name, fields, **kw)
        return self.conn.wait_reply(seq, timeout)

    def notify(self, name, fields=None, **kw):
        """Send a one-way message (flags 0x2 unless given or set by the
        protocol); returns its seq."""
        if kw.get("flags") is None:
            kw["flags"] = self.protocol.header_flags.get(name, w.F_ONEWAY)
        return self.send_request(name, fields, **kw)

    # -- replies
    def reply(self, msg, result=None):
        """Send the reply to ``msg`` (for handlers that returned DEFER, or to
        answer a message that arrived without a handler)."""
        self._send_reply(msg, result)

    def _send_reply(self, msg, result):
        h = msg.header
        if isinstance(result, (bytes, bytearray, str)):
            content = w.to_bytes(result)
        elif h.type == w.T_COMMAND:
            ret = 0
            extra = {}
            if isinstance(result, int):
                ret = result
            elif isinstance(result, dict):
                extra = dict(result)
                ret = extra.pop("__ret", 0)
            content = self._content(msg.name, msg.row, w.T_TEXT, extra, None, None, None, False,
                                    False, reply=True)
            content += w.TextWriter().int("__ret", ret & 0xFF).getvalue()
        elif isinstance(result, list):
            content = w.encode_text(result)
        else:
            content = self._content(msg.name, msg.row, h.type, result or {}, None, None, None,
                                    False, self.low_word_first, reply=True)
        flags = w.F_LOW_WORD_FIRST if (h.type == w.T_BINARY and self.low_word_first) else 0
        pkt = w.build_reply(h, content, seq=self.conn.next_seq(), flags=flags,
                            src_rn=self.local_rn, dst_rn=self.remote_rn)
        detail = repr(result) if h.type == w.T_BINARY and isinstance(result, dict) else None
        self.conn.send_packet(pkt, "reply to %s" % (msg.name or h.seq), detail)

    # -- incoming
    def _decode(self, msg):
        msg.end = self
        h = msg.header
        p = self.protocol
        if h.type == w.T_CONTROL:
            msg.name = w.CTL_NAMES.get(h.id, "control %d" % h.id)
            msg.parse_text()
            return
        if h.type in (w.T_COMMAND, w.T_TEXT):
            items = msg.parse_text(skip_name=True)
            word = msg.text.name
            if word is None:
                msg.problems.append("text body without a message name")
            row = p.recv_row(word) if h.id == -1 else p.recv_row(h.id)
            if h.id != -1 and row is None:
                msg.problems.append("id %d is not in the receive table" % h.id)
            if row is not None and word is not None and row.name != word:
                msg.problems.append("id %d is %s but the body names %s" % (h.id, row.name, word))
            msg.row = row
            msg.name = row.name if row else word
            if h.type == w.T_COMMAND:
                msg.action = items.int("__action")
                items = w.Record([e for e in items.entries if e[0] != "__action"])
            if row is not None:
                msg.fields = w.text_to_values(row.schema.request, items, msg.problems)
            return
        if h.type == w.T_BINARY:
            row = p.recv_row(h.id)
            if row is None:
                msg.problems.append("id %d is not in the receive table" % h.id)
            msg.row = row
            msg.name = row.name if row else None
            fields = msg.parse_binary()
            if row is not None:
                names = self.peer_tags if self.negotiated else p.tags
                msg.fields = w.binary_to_values(row.schema.request, fields, names, msg.problems)

    def _decode_reply(self, msg, row, type):
        msg.end = self
        msg.row = row
        msg.name = ("reply to %s" % row.name) if row else None
        if type == w.T_BINARY:
            fields = msg.parse_binary()
            if row is not None:
                msg.fields = w.binary_to_values(row.schema.reply, fields, self.peer_tags,
                                                msg.problems)
            return
        items = msg.parse_text()
        if type == w.T_COMMAND:
            msg.action = items.int("__ret")
            items = w.Record([e for e in items.entries if e[0] != "__ret"])
            if not msg.text.has("__ret"):
                msg.problems.append("command reply without __ret")
        if row is not None:
            msg.fields = w.text_to_values(row.schema.reply, items, msg.problems)

    def _deliver(self, msg):
        c = self.conn
        h = msg.header
        if h.type == w.T_CONTROL:
            self._control(msg)
            return
        handler = self.handlers.get(msg.name) or self.default_handler
        c._ctx.append((h.originator, h.depth))
        c._level += 1
        try:
            result = handler(msg) if handler else None
        finally:
            c._ctx.pop()
            c._level -= 1
        if handler is None:
            c.log("NOTE no handler for %s" % msg.name)
        if msg.wants_reply and result is not DEFER:
            self._send_reply(msg, result)

    def _control(self, msg):
        h = msg.header
        if h.id == w.CTL_NEGOTIATE:
            try:
                n = w.parse_negotiate(msg.packet.text())
            except w.TextSyntaxError as e:
                msg.problems.append("negotiation: %s" % e)
                self.conn.log("PROBLEM %s" % msg.problems[-1])
                return
            for prob in n.problems:
                self.conn.log("PROBLEM negotiation: %s" % prob)
            msg.problems.extend(p for p in n.problems if p not in msg.problems)
            self.peer = n
            self.peer_ids = n.ids()
            self.peer_tags = n.tags
            self.negotiated = True
        elif h.id == w.CTL_INTERFACE:
            if msg.wants_reply:
                body = w.interface_reply_body([(r.name, r.schema_text) for r in self.protocol.recv])
                pkt = w.build_reply(h, body, seq=self.conn.next_seq(), src_rn=self.local_rn,
                                    dst_rn=self.remote_rn)
                self.conn.send_packet(pkt, "CTL_MID_INTERFACE reply")
        elif h.id == w.CTL_SYNC:
            self.sync_pending += 1


# ---------------------------------------------------------------------------
# Peer: a connection with one default end

class Peer(Connection):
    """A connection with one default protocol end (``self.end``); the End
    operations are available on the Peer itself."""

    def __init__(self, sock, protocol=None, local_rn=1, remote_rn=2, **kw):
        super().__init__(sock, **kw)
        self.end = self.add_end(protocol, local_rn, remote_rn) if protocol is not None else None

    def _e(self):
        if self.end is None:
            raise PeerError("this peer has no default protocol end")
        return self.end

    def on(self, name, handler):
        return self._e().on(name, handler)

    def on_default(self, handler):
        return self._e().on_default(handler)

    def negotiate(self, timeout=None):
        return self._e().negotiate(timeout)

    def send_negotiate(self, **kw):
        return self._e().send_negotiate(**kw)

    def wait_negotiated(self, timeout=None):
        return self._e().wait_negotiated(timeout)

    def assume_same_interface(self):
        return self._e().assume_same_interface()

    def request_interface(self, timeout=None):
        return self._e().request_interface(timeout)

    def synchronize(self, timeout=None):
        return self._e().synchronize(timeout)

    def send_sync(self):
        return self._e().send_sync()

    def request(self, name, fields=None, **kw):
        return self._e().request(name, fields, **kw)

    def send_request(self, name, fields=None, **kw):
        return self._e().send_request(name, fields, **kw)

    def notify(self, name, fields=None, **kw):
        return self._e().notify(name, fields, **kw)

    def reply(self, msg, result=None):
        return (msg.end or self._e()).reply(msg, result)

    @property
    def negotiated(self):
        return self._e().negotiated


def connect(port, protocol=None, host=LOOPBACK, local_rn=1, remote_rn=2, timeout=DEFAULT_TIMEOUT,
            **kw):
    """Connect to 127.0.0.1:port and return a Peer."""
    sock = socket.create_connection((_check_host(host), port), timeout=timeout)
    sock.settimeout(None)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return Peer(sock, protocol, local_rn, remote_rn, timeout=timeout, **kw)


class Listener:
    """A listening socket on 127.0.0.1 (``port`` 0: the system chooses;
    the chosen port is ``self.port``)."""

    def __init__(self, port=0, host=LOOPBACK):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((_check_host(host), port))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]

    def accept(self, protocol=None, local_rn=1, remote_rn=2, timeout=DEFAULT_TIMEOUT, **kw):
        """Wait for one connection and return it as a Peer."""
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            raise PeerTimeout("no connection on port %d within %.1f s" % (self.port, timeout))
        sock, _ = self.sock.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return Peer(sock, protocol, local_rn, remote_rn, timeout=timeout, **kw)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def listen(port=0, host=LOOPBACK):
    return Listener(port, host)
