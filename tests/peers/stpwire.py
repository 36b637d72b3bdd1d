"""STP wire codec for the test peers (Python standard library only).

Everything here works on bytes; nothing opens a socket.  Contents:

Packets
    ``Header`` (the eleven little-endian header words), ``Packet`` (header and
    body bytes as on the wire), ``make_packet`` (build a packet: pads the
    content to 4 bytes and appends the terminating zero word), ``Cutter``
    (cuts packets out of a byte stream fed in chunks of any size).

Text bodies (types 12, 13, 14 and their replies)
    ``TextWriter`` (item writers), the value tree ``Bare``/``Quoted``/
    ``Record``/``Array`` with the builders ``U32``, ``U64``, ``Token``,
    ``Str``, ``RawStr``, ``Addr``; ``encode_text`` and ``parse_text``
    (structural reader; ``canonical_text`` tells whether bytes are exactly
    what the writers produce).

Binary tagged bodies (type 15)
    ``BinWriter`` (tag writers), ``parse_fields`` giving ``TagField`` objects,
    ``encode_fields`` / ``canonical_binary``.

Schemas
    ``Schema.parse`` reads the schema notation of the message tables;
    ``values_to_text`` / ``text_to_values`` and ``values_to_binary`` /
    ``binary_to_values`` encode and decode a dict of field values by schema.

Control messages
    ``negotiate_body`` / ``parse_negotiate``, ``interface_reply_body`` /
    ``parse_interface_reply``; ``build_request`` / ``build_reply`` and
    ``describe`` (one readable line per packet).

Strings are Python ``str``; bytes that are not UTF-8 survive a round trip
through the ``surrogateescape`` error handler.
"""

import struct
from dataclasses import dataclass, field

__all__ = [
    "WireError", "TextSyntaxError", "SchemaError",
    "Header", "Packet", "make_packet", "Cutter",
    "TextWriter", "Bare", "Quoted", "Record", "Array",
    "U32", "U64", "Token", "Str", "RawStr", "Addr",
    "encode_text", "parse_text", "canonical_text", "parse_number",
    "BinWriter", "TagField", "parse_fields", "encode_fields", "canonical_binary",
    "Schema", "SField", "values_to_text", "text_to_values",
    "values_to_binary", "binary_to_values", "field_names",
    "negotiate_body", "parse_negotiate", "Negotiation",
    "interface_reply_body", "parse_interface_reply",
    "build_request", "build_reply", "describe",
]

# ---------------------------------------------------------------------------
# Constants

HEADER_WORDS = 11
HEADER_LEN = 44
MIN_HDR_LEN = 32
MAX_HDR_LEN = 128

T_REPLY = -1
T_DROPPED = 4
T_SYNC = 5
T_CHANNEL = 6
T_CONTROL = 12
T_COMMAND = 13
T_TEXT = 14
T_BINARY = 15

TYPE_NAMES = {
    T_REPLY: "reply", T_DROPPED: "dropped", T_SYNC: "sync", T_CHANNEL: "channel",
    T_CONTROL: "control", T_COMMAND: "command", T_TEXT: "text", T_BINARY: "binary",
}

F_CALL = 0x001            # the sender expects a reply
F_ONEWAY = 0x002          # no reply expected
F_NONREENTRANT = 0x004
F_ANYTIME = 0x010
F_PEER = 0x020            # carried for the peer
F_STRICT = 0x040          # strict wait while the sender awaits the reply
F_LOW_WORD_FIRST = 0x200  # binary: 64-bit low word first, arrays carry a width byte

CTL_NEGOTIATE = 1
CTL_INTERFACE = 2
CTL_SYNC = 3
CTL_NAMES = {CTL_NEGOTIATE: "CTL_MID_NEGOTIATE", CTL_INTERFACE: "CTL_MID_INTERFACE",
             CTL_SYNC: "CTL_MID_SYNC"}

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF


class WireError(Exception):
    """Bytes that do not form a valid packet (the cutter stops at them)."""


class TextSyntaxError(ValueError):
    """A text body that the structural reader cannot parse."""

    def __init__(self, message, position):
        super().__init__("%s at offset %d" % (message, position))
        self.position = position


class SchemaError(ValueError):
    """A schema text that does not follow the schema notation."""


def s32(v):
    """The signed view of a 32-bit word."""
    v &= M32
    return v - (1 << 32) if v & 0x80000000 else v


def _s24(v):
    v &= 0xFFFFFF
    return v - (1 << 24) if v & 0x800000 else v


def _align(n, a):
    return (n + a - 1) // a * a


def _elem_align(width):
    """Alignment of array elements of ``width`` bytes (8-byte ones as words)."""
    return 2 if width == 2 else 4 if width in (4, 8) else 1


def _join64(first, second, low_word_first):
    """A 64-bit value from its two words in stored order."""
    return ((second << 32) | first) if low_word_first else ((first << 32) | second)


def to_bytes(text):
    """str (or bytes) to wire bytes."""
    if isinstance(text, (bytes, bytearray)):
        return bytes(text)
    return text.encode("utf-8", "surrogateescape")


def to_str(data):
    """Wire bytes to str, losslessly."""
    return bytes(data).decode("utf-8", "surrogateescape")


def _text_of(text):
    """A text body as the readers see it: bytes up to the first NUL, as str;
    a str as it is."""
    if isinstance(text, (bytes, bytearray)):
        nul = text.find(b"\0")
        text = to_str(text if nul < 0 else text[:nul])
    return text


# ---------------------------------------------------------------------------
# Packets

_SIGNED = ("hdr_len", "body_len", "type", "id")
_WORDS = ("hdr_len", "body_len", "src_rn", "dst_rn", "seq", "reply_to", "type", "id",
          "flags", "originator", "depth")


@dataclass
class Header:
    """The eleven header words.  ``type``, ``id``, ``hdr_len`` and ``body_len``
    are signed; the others are unsigned 32-bit values."""
    hdr_len: int = HEADER_LEN
    body_len: int = 0
    src_rn: int = 0
    dst_rn: int = 0
    seq: int = 0
    reply_to: int = 0
    type: int = 0
    id: int = 0
    flags: int = 0
    originator: int = 0
    depth: int = 0
    extra: bytes = b""   # header bytes beyond the eleven words, as received

    def pack(self):
        """The 44 header bytes (``extra`` is not written)."""
        return struct.pack("<11I", *[getattr(self, w) & M32 for w in _WORDS])

    @classmethod
    def unpack(cls, data):
        """Parse a header from ``data`` (at least ``hdr_len`` bytes).  A header
        shorter than 44 bytes leaves the missing words 0; a longer one keeps
        the surplus in ``extra``."""
        if len(data) < 8:
            raise WireError("header needs at least 8 bytes")
        hdr_len = s32(struct.unpack_from("<I", data, 0)[0])
        n = min(HEADER_WORDS, max(hdr_len, 0) // 4, len(data) // 4)
        words = list(struct.unpack_from("<%dI" % n, data, 0)) + [0] * (HEADER_WORDS - n)
        h = cls()
        for name, w in zip(_WORDS, words):
            setattr(h, name, s32(w) if name in _SIGNED else w)
        if hdr_len > HEADER_LEN:
            h.extra = bytes(data[HEADER_LEN:hdr_len])
        return h

    def as_dict(self):
        return {w: getattr(self, w) for w in _WORDS}


@dataclass
class Packet:
    """One packet: the header and the ``body_len`` body bytes (terminator
    included).  ``raw`` holds the received header and body bytes."""
    header: Header
    body: bytes
    raw: bytes = b""

    @property
    def low_word_first(self):
        return bool(self.header.flags & F_LOW_WORD_FIRST)

    def content(self):
        """The body without its terminating zero word (and the zero padding
        before it).  For text bodies use ``text()``."""
        b = self.body
        if len(b) >= 4 and b[-4:] == b"\0\0\0\0":
            b = b[:-4]
        return b

    def text(self):
        """The text body as the readers see it: from the body start up to the
        first NUL byte."""
        return _text_of(self.body)

    def packet_bytes(self):
        """Header and body as one buffer, with offsets as in the packet
        (the binary readers align relative to the packet start)."""
        if self.raw:
            return self.raw
        h = self.header
        head = h.pack() + h.extra
        head = head[:h.hdr_len] if h.hdr_len <= len(head) else head + bytes(h.hdr_len - len(head))
        return head + self.body

    def encode(self):
        """The wire bytes: header, body and zero padding to a multiple of 4."""
        data = self.packet_bytes()
        return data + bytes(_align(len(data), 4) - len(data))


def make_packet(type, id, flags=0, content=b"", src_rn=0, dst_rn=0, seq=0, reply_to=0,
                originator=0, depth=0):
    """Build a packet as a sending transport finalises one: the content is
    padded with zeros to a 4-byte boundary, a zero word is appended, the
    header length is 44 and the body length counts both."""
    content = to_bytes(content)
    body = content + bytes(_align(len(content), 4) - len(content)) + b"\0\0\0\0"
    h = Header(HEADER_LEN, len(body), src_rn & M32, dst_rn & M32, seq & M32, reply_to & M32,
               type, id, flags & M32, originator & M32, depth & M32)
    return Packet(h, body)


class Cutter:
    """Cuts packets out of a byte stream.

    ``feed(data)`` takes bytes in chunks of any size and returns the packets
    completed so far.  A header whose length is below 32, above 128 or not
    divisible by 4, or whose body length is negative, raises ``WireError``;
    the cutter is then dead (the receiving end drops the connection).
    ``max_packet`` bounds the size of one packet (None: no bound)."""

    def __init__(self, max_packet=64 << 20):
        self._buf = bytearray()
        self.max_packet = max_packet
        self.dead = None

    @property
    def pending(self):
        """Number of buffered bytes that do not yet form a packet."""
        return len(self._buf)

    def feed(self, data):
        if self.dead:
            raise WireError(self.dead)
        self._buf += data
        out = []
        while len(self._buf) >= 8:
            h, b = struct.unpack_from("<ii", self._buf, 0)
            if h < MIN_HDR_LEN or h > MAX_HDR_LEN or h % 4 or b < 0:
                self.dead = "invalid packet header: hdrLen %d bodyLen %d" % (h, b)
                raise WireError(self.dead)
            total = _align(h + b, 4)
            if self.max_packet is not None and total > self.max_packet:
                self.dead = "packet of %d bytes exceeds the limit of %d" % (total, self.max_packet)
                raise WireError(self.dead)
            if len(self._buf) < total:
                break
            raw = bytes(self._buf[:h + b])
            del self._buf[:total]
            out.append(Packet(Header.unpack(raw[:h]), raw[h:], raw))
        return out


# ---------------------------------------------------------------------------
# Text bodies: writers

def _esc(text):
    return text.replace("\\", "\\\\").replace("\"", "\\\"").replace("\n", "\\n")


def _hex32(v):
    return "0x%x" % (v & M32)


def _hex64(v):
    v &= M64
    return "0x%x%08x" % (v >> 32, v & M32)


class TextWriter:
    """Appends text-body items exactly as the system's writers do; every item
    ends with one blank.  ``getvalue()`` returns the bytes."""

    def __init__(self):
        self._parts = []

    def getvalue(self):
        return to_bytes("".join(self._parts))

    def _put(self, s):
        self._parts.append(s)
        return self

    def word(self, word):
        """A bare word (a message name, an array element); None or '' gives a lone blank."""
        return self._put((word or "") + " ")

    def int(self, name, v):
        """name:0x<hex> (32-bit, unsigned)."""
        return self._put("%s:%s " % (name, _hex32(v)))

    def int64(self, name, v):
        """name:0x<high><low in 8 digits>."""
        return self._put("%s:%s " % (name, _hex64(v)))

    def uint(self, v):
        return self._put(_hex32(v) + " ")

    def uint64(self, v):
        return self._put(_hex64(v) + " ")

    def token(self, name, token):
        return self._put("%s:%s " % (name, token or ""))

    def string(self, name, text):
        """Quoted string with escapes; None is written as null."""
        return self._put("%s:" % name).quoted(text)

    def quoted(self, text):
        if text is None:
            return self._put("null ")
        return self._put("\"%s\" " % _esc(text))

    def raw_string(self, name, text):
        """Quoted without escaping (the text must not hold a double quote)."""
        return self._put("%s:" % name).raw_quoted(text)

    def raw_quoted(self, text):
        return self._put("\"%s\" " % (text or ""))

    def begin_record(self, name=None):
        return self._put(("%s:{ " % name) if name is not None else "{ ")

    def end_record(self):
        return self._put(" } ")

    def begin_array(self, name=None, count=-1):
        """Array head; a negative count leaves the parenthesised count out."""
        head = "(%s )[ " % _hex32(count) if count >= 0 else "[ "
        return self._put(("%s:" % name if name is not None else "") + head)

    def end_array(self):
        return self._put(" ] ")

    def text(self, text):
        return self._put(text) if text else self

    def address(self, name, v):
        """A target address record: name:{ 0x<64-bit>  } (name None: anonymous)."""
        return self.begin_record(name).uint64(v).end_record()


# ---------------------------------------------------------------------------
# Text bodies: value tree

class Bare(str):
    """A bare value as it stands in the text: number, token or word."""

    def int(self, bits=32):
        return parse_number(self, bits)

    def int64(self):
        return parse_number(self, 64)

    def signed(self, bits=32):
        v = parse_number(self, bits)
        return v - (1 << bits) if v >> (bits - 1) else v


def U32(v):
    return Bare(_hex32(v))


def U64(v):
    return Bare(_hex64(v))


def Token(s):
    return Bare(s or "")


class Quoted:
    """A quoted string.  ``value`` is the decoded text; ``raw`` the text between
    the quotes as it stood on the wire (or None for a built value, which is
    written with escapes unless ``raw_form`` is set)."""
    __slots__ = ("value", "raw", "raw_form")

    def __init__(self, value, raw=None, raw_form=False):
        self.value = value
        self.raw = raw
        self.raw_form = raw_form

    def __eq__(self, other):
        if isinstance(other, Quoted):
            return self.value == other.value
        return self.value == other

    def __hash__(self):
        return hash(self.value)

    def __repr__(self):
        return "Quoted(%r)" % (self.value,)


def Str(s):
    """A quoted string item value; None gives null."""
    return Bare("null") if s is None else Quoted(s)


def RawStr(s):
    return Quoted(s or "", raw_form=True)


class Record:
    """A record scope: entries are (name or None, value) pairs in order."""

    def __init__(self, entries=()):
        self.entries = list(entries)

    def __repr__(self):
        return "Record(%r)" % (self.entries,)

    def __eq__(self, other):
        return isinstance(other, Record) and self.entries == other.entries

    def names(self):
        return [n for n, _ in self.entries if n is not None]

    def get(self, name, default=None):
        """The value of the first item of that name."""
        for n, v in self.entries:
            if n == name:
                return v
        return default

    def has(self, name):
        return any(n == name for n, _ in self.entries)

    def int(self, name, bits=32, default=0):
        v = self.get(name)
        return v.int(bits) if isinstance(v, Bare) else default

    def int64(self, name, default=0):
        return self.int(name, 64, default)

    def str(self, name):
        """The string of a quoted item; None for null, absent or unquoted."""
        v = self.get(name)
        return v.value if isinstance(v, Quoted) else None

    def token(self, name):
        v = self.get(name)
        return str(v) if isinstance(v, Bare) else ""

    def record(self, name):
        v = self.get(name)
        return v if isinstance(v, Record) else None

    def array(self, name):
        v = self.get(name)
        return v if isinstance(v, Array) else None

    def address(self, name, default=0):
        """The value of a target address record."""
        v = self.get(name)
        return _address_value(v, default)

    @property
    def name(self):
        """The leading bare word (the message name of a text or command body)."""
        if self.entries and self.entries[0][0] is None and isinstance(self.entries[0][1], Bare):
            return str(self.entries[0][1])
        return None

    def items(self):
        """The named entries as a dict (first of each name)."""
        out = {}
        for n, v in self.entries:
            if n is not None and n not in out:
                out[n] = v
        return out


def _address_value(v, default=0):
    if isinstance(v, Record):
        for n, e in v.entries:
            if n is None and isinstance(e, Bare):
                return e.int64()
    return default


class Array:
    """An array: elements in order and the parenthesised count (None when the
    array was written without one)."""

    def __init__(self, elements=(), count="len"):
        self.elements = list(elements)
        self.count = len(self.elements) if count == "len" else count

    def __repr__(self):
        return "Array(%r, count=%r)" % (self.elements, self.count)

    def __eq__(self, other):
        return isinstance(other, Array) and self.elements == other.elements \
            and self.count == other.count

    def __len__(self):
        return len(self.elements)

    def __iter__(self):
        return iter(self.elements)

    def ints(self, bits=32):
        return [e.int(bits) if isinstance(e, Bare) else 0 for e in self.elements]

    def words(self):
        return [str(e) for e in self.elements]


def Addr(v):
    """A target address record value: one bare 64-bit number."""
    return Record([(None, U64(v))])


def _tree_value(v):
    """Python conveniences for building: int -> 32-bit number, str -> quoted,
    None -> null, list/tuple -> counted array, dict -> record."""
    if isinstance(v, (Bare, Quoted, Record, Array)):
        return v
    if isinstance(v, bool):
        return U32(int(v))
    if isinstance(v, int):
        return U32(v)
    if isinstance(v, str):
        return Quoted(v)
    if v is None:
        return Bare("null")
    if isinstance(v, (list, tuple)):
        return Array([_tree_value(e) for e in v])
    if isinstance(v, dict):
        return Record([(k, _tree_value(e)) for k, e in v.items()])
    raise TypeError("cannot write %r into a text body" % (v,))


def _write_value(w, v):
    v = _tree_value(v)
    if isinstance(v, Bare):
        w.word(str(v))
    elif isinstance(v, Quoted):
        if v.raw_form:
            w.raw_quoted(v.value)
        else:
            w.quoted(v.value)
    elif isinstance(v, Record):
        w.begin_record()
        _write_entries(w, v.entries)
        w.end_record()
    elif isinstance(v, Array):
        w.begin_array(None, -1 if v.count is None else v.count)
        for e in v.elements:
            _write_value(w, e)
        w.end_array()


def _write_entries(w, entries):
    for name, v in entries:
        if name is None:
            _write_value(w, v)
        else:
            w._put("%s:" % name)
            _write_value(w, v)


def encode_text(entries):
    """Bytes of a list of (name or None, value) entries, or of a Record."""
    if isinstance(entries, Record):
        entries = entries.entries
    elif isinstance(entries, dict):
        entries = list(entries.items())
    w = TextWriter()
    _write_entries(w, entries)
    return w.getvalue()


# ---------------------------------------------------------------------------
# Text bodies: reader

MAX_TEXT_DEPTH = 200


def parse_number(text, bits=32):
    """A number as the system's readers take it: blanks, an optional sign,
    lower-case '0x' for hexadecimal digits of either case, otherwise decimal;
    reading stops at the first character that is no digit; the value wraps."""
    s = str(text)
    i, n = 0, len(s)
    while i < n and s[i] == " ":
        i += 1
    neg = False
    if i < n and s[i] in "+-":
        neg = s[i] == "-"
        i += 1
    base, digits = 10, "0123456789"
    if s.startswith("0x", i):
        base, digits = 16, "0123456789abcdefABCDEF"
        i += 2
    v = 0
    while i < n and s[i] in digits:
        v = v * base + int(s[i], 16)
        i += 1
    if neg:
        v = -v
    return v & ((1 << bits) - 1)


def _skip_blanks(s, i):
    n = len(s)
    while i < n and s[i] == " ":
        i += 1
    return i


def _parse_value(s, i, depth):
    n = len(s)
    if depth > MAX_TEXT_DEPTH:
        raise TextSyntaxError("nesting deeper than %d" % MAX_TEXT_DEPTH, i)
    if i >= n or s[i] in " }]":
        return Bare(""), i
    c = s[i]
    if c == "\"":
        j = i + 1
        while j < n:
            if s[j] == "\\" and j + 1 < n and s[j + 1] in "\\\"n":
                j += 2
                continue
            if s[j] == "\"":
                break
            j += 1
        if j >= n:
            raise TextSyntaxError("unterminated quoted string", i)
        raw = s[i + 1:j]
        out, k = [], 0
        while k < len(raw):
            if raw[k] == "\\" and k + 1 < len(raw):
                out.append("\n" if raw[k + 1] == "n" else raw[k + 1])
                k += 2
            else:
                out.append(raw[k])
                k += 1
        return Quoted("".join(out), raw), j + 1
    if c == "{":
        entries, i = _parse_entries(s, i + 1, "}", depth + 1)
        return Record(entries), i
    if c == "(" or c == "[":
        count = None
        if c == "(":
            j = s.find(")", i)
            if j < 0:
                raise TextSyntaxError("unterminated array count", i)
            count = parse_number(s[i + 1:j])
            i = _skip_blanks(s, j + 1)
            if i >= n or s[i] != "[":
                raise TextSyntaxError("array count without '['", i)
        entries, i = _parse_entries(s, i + 1, "]", depth + 1)
        for name, _ in entries:
            if name is not None:
                raise TextSyntaxError("named item %r inside an array" % name, i)
        return Array([v for _, v in entries], count), i
    j = i + 1
    while j < n and s[j] not in " }]":
        j += 1
    return Bare(s[i:j]), j


def _parse_entries(s, i, closer, depth):
    entries = []
    n = len(s)
    while True:
        i = _skip_blanks(s, i)
        if i >= n:
            if closer:
                raise TextSyntaxError("missing %r" % closer, i)
            return entries, i
        c = s[i]
        if c in "}]":
            if c == closer:
                return entries, i + 1
            raise TextSyntaxError("unexpected %r" % c, i)
        name = None
        if c not in "\"{[(":
            j = i
            while j < n and s[j] not in " :{}[]\"(":
                j += 1
            if j < n and s[j] == ":":
                name = s[i:j]
                i = j + 1
        value, i = _parse_value(s, i, depth)
        entries.append((name, value))


def parse_text(text):
    """Parse a text body (str or bytes; reading stops at the first NUL) into
    a Record of its top-level entries.  Raises TextSyntaxError."""
    text = _text_of(text)
    entries, _ = _parse_entries(text, 0, None, 0)
    return Record(entries)


def canonical_text(text):
    """None when the text body (str or bytes, up to its first NUL) is exactly
    what the writers produce for its items, else a description of the first
    difference."""
    text = _text_of(text)
    try:
        tree = parse_text(text)
    except TextSyntaxError as e:
        return str(e)
    again = to_str(encode_text(tree))
    if again == text:
        return None
    k = next((i for i, (a, b) in enumerate(zip(again, text)) if a != b), min(len(again), len(text)))
    return "not in the writers' form at offset %d: %r, expected %r" % (
        k, text[max(0, k - 10):k + 20], again[max(0, k - 10):k + 20])


# ---------------------------------------------------------------------------
# Binary tagged bodies

K_STRING = 0x10
K_U8 = 0x21
K_U16 = 0x22
K_U32 = 0x24
K_U64 = 0x28
K_FLOAT = 0x34
K_DOUBLE = 0x38
K_RECORD = 0x40
K_ARRAY = 0x50
KIND_NAMES = {K_STRING: "string", K_U8: "u8", K_U16: "u16", K_U32: "u32", K_U64: "u64",
              K_FLOAT: "float", K_DOUBLE: "double", K_RECORD: "record", K_ARRAY: "array"}


class BinWriter:
    """Appends tagged fields.  Offsets (and so alignment) count from the
    packet start; ``start`` is the body's offset (44).  ``low_word_first``
    mirrors header flag 0x200."""

    def __init__(self, low_word_first=False, start=HEADER_LEN):
        self.buf = bytearray()
        self.start = start
        self.low_word_first = low_word_first

    def getvalue(self):
        return bytes(self.buf)

    def _pad(self, a):
        off = self.start + len(self.buf)
        self.buf += bytes(_align(off, a) - off)

    def put_u8(self, v):
        self.buf.append(v & 0xFF)

    def put_u16(self, v):
        self._pad(2)
        self.buf += struct.pack("<H", v & 0xFFFF)

    def put_u32(self, v):
        self._pad(4)
        self.buf += struct.pack("<I", v & M32)

    def put_u64(self, v):
        v &= M64
        hi, lo = v >> 32, v & M32
        for w in ((lo, hi) if self.low_word_first else (hi, lo)):
            self.put_u32(w)

    def put_array(self, values, width):
        """Array elements as the byte buffer lays them out: the width byte
        (flag 0x200 only), alignment, then the elements."""
        if self.low_word_first:
            self.put_u8(width)
        self._pad(_elem_align(width))
        for v in values:
            if width == 1:
                self.put_u8(v)
            elif width == 2:
                self.buf += struct.pack("<H", v & 0xFFFF)
            elif width == 4:
                self.buf += struct.pack("<I", v & M32)
            elif width == 8:
                self.put_u64(v)
            else:
                self.buf += bytes(width)

    def tag(self, id, kind):
        self.put_u32(((id & 0xFFFFFF) << 8) | kind)

    def _scalar(self, id, kind, put, v):
        self.tag(id, kind)
        put(v)
        return self

    def u8(self, id, v):
        return self._scalar(id, K_U8, self.put_u8, v)

    def u16(self, id, v):
        return self._scalar(id, K_U16, self.put_u16, v)

    def u32(self, id, v):
        return self._scalar(id, K_U32, self.put_u32, v)

    def u64(self, id, v):
        return self._scalar(id, K_U64, self.put_u64, v)

    def float32(self, id, v):
        return self._scalar(id, K_FLOAT, self.put_u32, struct.unpack("<I", struct.pack("<f", v))[0])

    def float64(self, id, v):
        return self._scalar(id, K_DOUBLE, self.put_u64, struct.unpack("<Q", struct.pack("<d", v))[0])

    def string(self, id, s):
        """String field: length including the NUL (0 for None), the bytes, the NUL."""
        self.tag(id, K_STRING)
        if s is None:
            self.put_u32(0)
        else:
            b = to_bytes(s) + b"\0"
            self.put_u32(len(b))
            self.buf += b
        return self

    def begin_record(self, id=0, kind=K_RECORD):
        """Opens a record; returns the token for ``end_record``."""
        self.tag(id, kind)
        self.put_u32(0)
        return len(self.buf)

    def end_record(self, token):
        """Patches the length word with the bytes written since ``begin_record``."""
        struct.pack_into("<I", self.buf, token - 4, len(self.buf) - token)
        return self

    def begin_array(self, id=0):
        return self.begin_record(id, K_ARRAY)

    end_array = end_record

    def array(self, id, values, width):
        t = self.begin_array(id)
        self.put_array(values, width)
        return self.end_array(t)

    def counted_array(self, id, values, width):
        t = self.begin_array(id)
        self.put_u32(len(values))
        self.put_array(values, width)
        return self.end_array(t)


@dataclass
class TagField:
    """One field found in a binary body.  Offsets are absolute in ``buf``
    (the whole packet); ``length`` is the value length (for a string: the
    string's own length word)."""
    tag: int
    offset: int
    value_offset: int
    length: int
    buf: bytes = field(repr=False, default=b"")
    low_word_first: bool = False
    problems: list = field(default_factory=list)

    @property
    def id(self):
        return _s24(self.tag >> 8)

    @property
    def kind(self):
        return self.tag & 0xFF

    @property
    def kind_name(self):
        return KIND_NAMES.get(self.kind, "kind 0x%02x" % self.kind)

    @property
    def data(self):
        return self.buf[self.value_offset:self.value_offset + self.length]

    def int(self):
        """Unsigned value of a number field (bytes missing read as 0)."""
        d = self.data
        k = self.kind
        if k == K_U64 or k == K_DOUBLE:
            d = d + bytes(8 - len(d)) if len(d) < 8 else d[:8]
            return _join64(*struct.unpack("<II", d), self.low_word_first)
        width = {K_U8: 1, K_U16: 2}.get(k, 4)
        d = d[:width]
        return int.from_bytes(d, "little")

    def float(self):
        if self.kind == K_DOUBLE:
            return struct.unpack("<d", struct.pack("<Q", self.int()))[0]
        return struct.unpack("<f", struct.pack("<I", self.int() & M32))[0]

    def string(self):
        """The text of a string field; None for length 0."""
        if self.length == 0:
            return None
        d = self.data
        if d.endswith(b"\0"):
            d = d[:-1]
        return to_str(d)

    def fields(self):
        """The fields inside a record (or array) field."""
        fs, _ = parse_fields(self.buf, self.value_offset, self.value_offset + self.length,
                             self.low_word_first)
        return fs

    def array(self, width=4, counted=False):
        """The elements of an array field, each as an unsigned int.  With flag
        0x200 the stored width byte gives the element width."""
        p, end = self.value_offset, self.value_offset + self.length
        buf = self.buf
        n = None
        if counted:
            p = _align(p, 4)
            if p + 4 > end:
                self.problems.append("array count missing")
                return []
            n = struct.unpack_from("<I", buf, p)[0]
            p += 4
        s = width
        if self.low_word_first:
            if p >= end:
                self.problems.append("array width byte missing")
                return []
            s = buf[p]
            p += 1
        p = _align(p, _elem_align(s))
        if s not in (1, 2, 4, 8):
            self.problems.append("array element width %d" % s)
            return []
        avail = max(0, end - p) // s
        if n is None:
            n = avail
        elif n > avail:
            self.problems.append("array count %d, data for %d" % (n, avail))
        out = []
        for k in range(min(n, avail)):
            q = p + k * s
            if s == 8:
                out.append(_join64(*struct.unpack_from("<II", buf, q), self.low_word_first))
            else:
                out.append(int.from_bytes(buf[q:q + s], "little"))
        return out


def parse_fields(buf, start, end, low_word_first=False):
    """Walk the tagged fields of ``buf[start:end]`` (offsets absolute in the
    packet).  Stops at a zero tag word or the end of the range.  Returns
    (fields, problems)."""
    buf = bytes(buf)
    end = min(end, len(buf))
    fields, problems = [], []
    p = start
    while True:
        p = _align(p, 4)
        if p + 4 > end:
            if p < end:
                problems.append("%d stray bytes at offset %d" % (end - p, p))
            break
        tag = struct.unpack_from("<I", buf, p)[0]
        if tag == 0:
            break
        v = p + 4
        length = tag & 0xF
        if length == 0:
            if v + 4 > end:
                problems.append("length word of tag 0x%08x at offset %d missing" % (tag, p))
                break
            # for a string this is the string's own count word
            length = s32(struct.unpack_from("<I", buf, v)[0])
            v += 4
        f = TagField(tag, p, v, length, buf, low_word_first)
        if (tag & 0xFF) not in KIND_NAMES:
            f.problems.append("unknown kind 0x%02x" % (tag & 0xFF))
        if length < 0:
            f.problems.append("negative length %d" % length)
            f.length = 0
            problems.append("tag 0x%08x at offset %d: negative length %d" % (tag, p, length))
            fields.append(f)
            break
        if v + length > end:
            problems.append("tag 0x%08x at offset %d: length %d past the end of its scope"
                            % (tag, p, length))
            f.length = end - v
            fields.append(f)
            break
        fields.append(f)
        p = v + length
    return fields, problems


def encode_fields(fields, low_word_first=False, start=HEADER_LEN):
    """Re-encode parsed fields in the writers' form (records recursively,
    other values copied).  Used to check that received bodies are canonical."""
    w = BinWriter(low_word_first, start)
    _encode_fields_into(w, fields)
    return w.getvalue()


def _encode_fields_into(w, fields):
    for f in fields:
        if f.kind == K_RECORD:
            t = w.begin_record(f.id)
            _encode_fields_into(w, f.fields())
            w.end_record(t)
        elif f.tag & 0xF == 0:
            w.put_u32(f.tag)
            if f.kind == K_STRING:
                w.put_u32(f.length)
                w.buf += f.data
            else:
                # an array: its value is copied as it stands; the alignment
                # inside it counts from the packet start, as ours does
                w.put_u32(0)
                t = len(w.buf)
                w.buf += f.data
                w.end_record(t)
        else:
            w.put_u32(f.tag)
            if f.length == 2:
                w._pad(2)
            elif f.length >= 4:
                w._pad(4)
            w.buf += f.data


def canonical_binary(packet):
    """None when the binary body of ``packet`` is exactly what the writers
    produce (zero padding, exact lengths, terminator at the end), else a
    description of the first difference."""
    data = packet.packet_bytes()
    h = packet.header
    end = h.hdr_len + h.body_len
    fields, problems = parse_fields(data, h.hdr_len, end, packet.low_word_first)
    if problems:
        return problems[0]
    again = encode_fields(fields, packet.low_word_first, h.hdr_len)
    again += bytes(_align(h.hdr_len + len(again), 4) - h.hdr_len - len(again)) + bytes(4)
    body = data[h.hdr_len:end]
    if again == body:
        return None
    k = next((i for i, (a, b) in enumerate(zip(again, body)) if a != b), min(len(again), len(body)))
    return "binary body differs from the writers' form at body offset %d (%d bytes, expected %d)" \
        % (k, len(body), len(again))


# ---------------------------------------------------------------------------
# Schemas

_KINDS = {"%num%": "num", "%lnum%": "lnum", "%str%": "str", "%u1%": "u1", "%u4%": "u4",
          "%u8%": "u8", "%fn%": "fn"}


@dataclass
class SField:
    """One schema item.  ``kind``: num, lnum, str, fn, u1, u4, u8, addr,
    record (``fields``), array (``count`` names the count field, ``elem`` is
    the element type) or dar (counted array of numbers carried as one field)."""
    name: str
    kind: str
    fields: list = None
    count: str = None
    elem: "SField" = None


class Schema:
    """A parsed schema: ``request`` and ``reply`` are lists of SField."""

    def __init__(self, text, request, reply):
        self.text = text
        self.request = request
        self.reply = reply

    @classmethod
    def parse(cls, text):
        text = text or ""
        p = _SchemaParser(text)
        request = p.items("|")
        reply = []
        if p.peek() == "|":
            p.i += 1
            reply = p.items("")
        if p.i < len(text) and text[p.i:].strip():
            raise SchemaError("trailing text in schema %r at %d" % (text, p.i))
        return cls(text, request, reply)


class _SchemaParser:
    def __init__(self, text):
        self.s = text
        self.i = 0

    def peek(self):
        self.i = _skip_blanks(self.s, self.i)
        return self.s[self.i] if self.i < len(self.s) else ""

    def expect(self, lit):
        if not self.s.startswith(lit, self.i):
            raise SchemaError("expected %r at %d in %r" % (lit, self.i, self.s))
        self.i += len(lit)

    def items(self, stops):
        out = []
        while True:
            c = self.peek()
            if c == "" or c in stops or c == "}":
                return out
            j = self.s.find(":", self.i)
            if j < 0:
                raise SchemaError("item without ':' at %d in %r" % (self.i, self.s))
            name = self.s[self.i:j]
            if not name or " " in name:
                raise SchemaError("bad field name %r in %r" % (name, self.s))
            self.i = j + 1
            out.append(self.type(name))

    def type(self, name):
        s, i = self.s, self.i
        if s.startswith("%dar%(", i):
            self.i += 6
            j = s.find(",", self.i)
            if j < 0:
                raise SchemaError("bad %%dar%% in %r" % s)
            count = s[self.i:j].strip()
            self.i = _skip_blanks(s, j + 1)
            elem = self.type("")
            self.expect(")")
            return SField(name, "dar", count=count, elem=elem)
        if s.startswith("%", i):
            j = s.find("%", i + 1)
            kind = _KINDS.get(s[i:j + 1]) if j > 0 else None
            if kind is None:
                raise SchemaError("unknown type at %d in %r" % (i, s))
            self.i = j + 1
            return SField(name, kind)
        if s.startswith("{}", i):
            self.i += 2
            return SField(name, "addr")
        if s.startswith("{", i):
            self.i += 1
            sub = self.items("")
            self.expect("}")
            return SField(name, "record", fields=sub)
        if s.startswith("*(", i):
            j = s.find(")", i)
            if j < 0:
                raise SchemaError("bad array in %r" % s)
            count = s[i + 2:j]
            self.i = j + 1
            self.expect("[")
            elem = self.type("")
            self.expect("]")
            return SField(name, "array", count=count, elem=elem)
        raise SchemaError("unknown type at %d in %r" % (i, s))


def field_names(schema_texts):
    """The sorted set (byte order) of every field name in the given schemas,
    nested records included: the field-name table of a binary protocol."""
    names = set()

    def walk(fields):
        for f in fields:
            if f.name:
                names.add(f.name)
            if f.fields:
                walk(f.fields)
            if f.elem is not None:
                walk([f.elem])
    for t in schema_texts:
        sc = Schema.parse(t)
        walk(sc.request)
        walk(sc.reply)
    return sorted(names, key=lambda n: n.encode())


def _with_counts(fields, values):
    """Values with the count fields of arrays filled in from the array lengths
    where the caller left them out."""
    values = dict(values or {})
    for f in fields:
        if f.kind in ("array", "dar") and f.count and f.count not in values:
            values[f.count] = len(values.get(f.name) or [])
    return values


def _text_scalar(kind, v):
    if kind in ("num", "u1", "u4"):
        return U32(int(v or 0))
    if kind in ("lnum", "u8"):
        return U64(int(v or 0))
    if kind in ("str", "fn"):
        return Str(v)
    if kind == "addr":
        return Addr(int(v or 0))
    raise SchemaError("no text form for %s" % kind)


def _text_value(f, v):
    if f.kind == "record":
        return Record(values_to_text(f.fields, v or {}))
    if f.kind in ("array", "dar"):
        return Array([_text_value(f.elem, e) for e in (v or [])])
    return _text_scalar(f.kind, v)


def values_to_text(fields, values):
    """Text entries for a dict of values by schema fields (absent values: 0,
    null or empty).  A counted array's count is its count field's value."""
    values = _with_counts(fields, values)
    out = []
    for f in fields:
        v = values.get(f.name)
        tv = _text_value(f, v)
        if f.kind in ("array", "dar"):
            tv.count = int(values.get(f.count, len(tv.elements)))
        out.append((f.name, tv))
    return out


class _Taker:
    """Takes entries of a scope by name, first unconsumed first, and notes
    fields taken out of their written order, absent and left over."""

    def __init__(self, entries, problems, where):
        self.entries = entries
        self.used = [False] * len(entries)
        self.last = -1
        self.problems = problems
        self.where = where

    def take(self, name):
        for k, (n, v) in enumerate(self.entries):
            if not self.used[k] and n == name:
                self.used[k] = True
                if k < self.last:
                    self.problems.append("%sfield %s out of order" % (self.where, name))
                self.last = max(self.last, k)
                return v
        self.problems.append("%sfield %s missing" % (self.where, name))
        return None

    def finish(self):
        for k, (n, _) in enumerate(self.entries):
            if not self.used[k]:
                self.problems.append("%sunexpected field %s" % (self.where, n))


def _text_scalar_value(kind, v):
    if kind in ("num", "u1", "u4"):
        return v.int() if isinstance(v, Bare) else 0
    if kind in ("lnum", "u8"):
        return v.int64() if isinstance(v, Bare) else 0
    if kind in ("str", "fn"):
        return v.value if isinstance(v, Quoted) else None
    if kind == "addr":
        return _address_value(v)
    return None


def _check_number(f, v, problems, where):
    if not isinstance(v, Bare):
        return
    if f.kind in ("num", "u1", "u4") and str(v) != U32(v.int()):
        problems.append("%s%s: 32-bit number %r not in the writers' form" % (where, f.name, str(v)))
    elif f.kind in ("lnum", "u8") and str(v) != U64(v.int64()):
        problems.append("%s%s: 64-bit number %r not in the writers' form" % (where, f.name, str(v)))


def _text_decode(f, v, problems, where):
    if f.kind == "addr" and isinstance(v, Record):
        for n, e in v.entries:
            if n is None:
                _check_number(SField(f.name, "lnum"), e, problems, where)
    _check_number(f, v, problems, where)
    if f.kind == "record":
        return text_to_values(f.fields, v if isinstance(v, Record) else Record(), problems,
                              where + f.name + ".")
    if f.kind in ("array", "dar"):
        if not isinstance(v, Array):
            return []
        return [_text_decode(f.elem, e, problems, where + f.name + "[].") for e in v.elements]
    return _text_scalar_value(f.kind, v)


def text_to_values(fields, record, problems=None, where=""):
    """Decode a parsed text scope by schema fields into a dict.  Absent fields
    are left out and noted in ``problems`` (a list, when given)."""
    if problems is None:
        problems = []
    t = _Taker(record.entries if record else [], problems, where)
    out = {}
    for f in fields:
        v = t.take(f.name)
        if v is None:
            continue
        out[f.name] = _text_decode(f, v, problems, where)
        if f.kind in ("array", "dar") and isinstance(v, Array):
            want = out.get(f.count)
            if v.count is not None and want is not None and v.count != want:
                problems.append("%s%s: array count %d, count field %d" % (where, f.name, v.count, want))
            if v.count is not None and v.count != len(v.elements):
                problems.append("%s%s: array count %d, %d elements" % (where, f.name, v.count,
                                                                      len(v.elements)))
    t.finish()
    return out


def _dar_width(elem):
    return {"u1": 1, "u8": 8, "lnum": 8}.get(elem.kind if elem else "u4", 4)


def _bin_scalar(w, kind, tag, v):
    if kind == "u1":
        w.u8(tag, int(v or 0))
    elif kind in ("u4", "num"):
        w.u32(tag, int(v or 0))
    elif kind in ("u8", "lnum", "addr"):
        w.u64(tag, int(v or 0))
    elif kind in ("str", "fn"):
        w.string(tag, v)
    else:
        raise SchemaError("no binary form for %s" % kind)


def _bin_element(w, f, tag, v, tags):
    if f.kind == "record":
        t = w.begin_record(tag)
        values_to_binary(w, f.fields, v or {}, tags)
        w.end_record(t)
    else:
        _bin_scalar(w, f.kind, tag, v)


def values_to_binary(w, fields, values, tags):
    """Write a dict of values by schema fields into BinWriter ``w``; ``tags``
    maps field names to the writer's own tag ids.  An array ``*(n)[T]``
    repeats its element count under n's tag, then one field per element under
    the array's tag; ``%dar%`` is one counted array field.  A field whose
    name the writer's table lacks is not written."""
    values = _with_counts(fields, values)
    for f in fields:
        v = values.get(f.name)
        tag = tags.get(f.name)
        if tag is None:
            continue
        if f.kind == "array":
            elems = list(v or [])
            if tags.get(f.count) is not None:
                w.u32(tags[f.count], len(elems))
            for e in elems:
                _bin_element(w, f.elem, tag, e, tags)
        elif f.kind == "dar":
            w.counted_array(tag, [int(e) for e in (v or [])], _dar_width(f.elem))
        else:
            _bin_element(w, f, tag, v, tags)
    return w


_BIN_KIND = {"u1": K_U8, "u4": K_U32, "num": K_U32, "u8": K_U64, "lnum": K_U64, "addr": K_U64,
             "str": K_STRING, "fn": K_STRING, "record": K_RECORD, "dar": K_ARRAY}


def _bin_value(f, tf, problems, where, names):
    want = _BIN_KIND.get(f.kind)
    if want is not None and tf.kind != want:
        problems.append("%s%s: kind %s, expected %s" % (where, f.name or "element", tf.kind_name,
                                                         KIND_NAMES[want]))
    if f.kind == "record":
        value = binary_to_values(f.fields, tf.fields(), names, problems,
                                 where + (f.name or "[]") + ".")
    elif f.kind == "dar":
        value = tf.array(_dar_width(f.elem), counted=True)
    elif f.kind in ("str", "fn"):
        value = tf.string()
    else:
        value = tf.int()
    problems.extend("%s%s: %s" % (where, f.name, p) for p in tf.problems)
    return value


def binary_to_values(fields, tagfields, names, problems=None, where=""):
    """Decode tagged fields by schema into a dict.  ``names`` maps the
    writer's tag ids to field names (the writer's announced table as a list
    or dict).  Absent, misplaced, mistyped and surplus fields are noted in
    ``problems``."""
    if problems is None:
        problems = []
    if isinstance(names, (list, tuple)):
        table = names
        lookup = lambda i: table[i] if 0 <= i < len(table) else None
    else:
        lookup = names.get
    entries = []
    for tf in tagfields:
        n = lookup(tf.id)
        if n is None:
            problems.append("%sunknown tag id %d" % (where, tf.id))
        entries.append((n, tf))
    t = _Taker(entries, problems, where)
    out = {}
    for f in fields:
        if f.kind == "array":
            k_field = t.take(f.count)
            k = k_field.int() if k_field is not None else 0
            if f.count in out and out[f.count] != k:
                problems.append("%s%s: count %d, element count %d" % (where, f.name, out[f.count], k))
            elems = []
            for _ in range(k):
                tf = t.take(f.name)
                if tf is None:
                    break
                elems.append(_bin_value(f.elem, tf, problems, where + f.name + "[].", names))
            out[f.name] = elems
            continue
        tf = t.take(f.name)
        if tf is None:
            continue
        out[f.name] = _bin_value(f, tf, problems, where, names)
    t.finish()
    return out


# ---------------------------------------------------------------------------
# Control messages

@dataclass
class Negotiation:
    """A parsed CTL_MID_NEGOTIATE: role name, version stamp, flags, the
    field-name table and the receive rows as (id, name, flags)."""
    name: str = ""
    vstamp: str = None
    flags: int = 0
    tags: list = field(default_factory=list)
    msgs: list = field(default_factory=list)
    problems: list = field(default_factory=list)

    def ids(self):
        """name -> (id, flags) of the announced receive rows."""
        return {n: (i, f) for i, n, f in self.msgs}


def negotiate_body(role, vstamp, flags, tags, msgs):
    """The CTL_MID_NEGOTIATE body: ``msgs`` are (id, name, flags) rows."""
    tags = list(tags)
    msgs = list(msgs)
    w = TextWriter()
    w.token("name", role)
    w.string("vstamp", vstamp)
    w.int("flags", flags)
    w.begin_array("tags", len(tags))
    for t in tags:
        w.word(t)
    w.end_array()
    w.begin_array("msgs", len(msgs))
    for i, n, f in msgs:
        w.begin_record().int("id", i).token("name", n).int("flags", f).end_record()
    w.end_array()
    return w.getvalue()


def _byte_sorted(names):
    keys = [to_bytes(n) for n in names]
    return all(a < b for a, b in zip(keys, keys[1:]))


def parse_negotiate(text):
    """Parse a CTL_MID_NEGOTIATE body (str or bytes).  Deviations (unsorted
    tables, records without a name, items not in the writers' form) are noted
    in ``problems``; a body that cannot be parsed at all raises
    TextSyntaxError."""
    tree = parse_text(text)
    n = Negotiation()
    c = canonical_text(text)
    if c:
        n.problems.append(c)
    n.name = tree.token("name")
    n.vstamp = tree.str("vstamp")
    n.flags = tree.int("flags")
    tags = tree.array("tags")
    if tags is None:
        n.problems.append("no tags array")
    else:
        n.tags = tags.words()
        if tags.count != len(tags.elements):
            n.problems.append("tags count %r, %d elements" % (tags.count, len(tags.elements)))
    msgs = tree.array("msgs")
    if msgs is None:
        n.problems.append("no msgs array")
    else:
        if msgs.count != len(msgs.elements):
            n.problems.append("msgs count %r, %d elements" % (msgs.count, len(msgs.elements)))
        for e in msgs.elements:
            if not isinstance(e, Record) or not e.token("name"):
                n.problems.append("msgs record without a name: %r" % (e,))
                continue
            n.msgs.append((s32(e.int("id")), e.token("name"), e.int("flags")))
    if not _byte_sorted([t for t in n.tags if t]):
        n.problems.append("tags not sorted in byte order")
    if not _byte_sorted([m[1] for m in n.msgs]):
        n.problems.append("msgs not sorted in byte order")
    return n


def interface_reply_body(rows):
    """The CTL_MID_INTERFACE reply body: ``rows`` are (name, schema) pairs."""
    rows = list(rows)
    w = TextWriter()
    w.begin_array("msgs", len(rows))
    for name, schema in rows:
        w.begin_record().token("name", name).raw_string("fmt", schema).end_record()
    w.end_array()
    return w.getvalue()


def parse_interface_reply(text):
    """[(name, fmt)] from a CTL_MID_INTERFACE reply body.  The fmt is read as
    a raw string: up to the next double quote."""
    tree = parse_text(text)
    msgs = tree.array("msgs")
    out = []
    for e in (msgs.elements if msgs else []):
        if isinstance(e, Record) and e.token("name"):
            v = e.get("fmt")
            out.append((e.token("name"), v.raw if isinstance(v, Quoted) and v.raw is not None
                        else (v.value if isinstance(v, Quoted) else "")))
    return out


# ---------------------------------------------------------------------------
# Requests, replies, descriptions

def build_request(type, id, flags, content=b"", src_rn=0, dst_rn=0, seq=0, originator=0, depth=1):
    """A request packet (replyTo 0)."""
    return make_packet(type, id, flags, content, src_rn, dst_rn, seq, 0, originator, depth)


def build_reply(request, content=b"", seq=0, flags=0, src_rn=None, dst_rn=None):
    """A reply to ``request`` (a Packet or Header): type -1, id -1, replyTo =
    the request's seq, the request's originator and depth, and the routing
    numbers of the request swapped unless given."""
    h = request.header if isinstance(request, Packet) else request
    return make_packet(T_REPLY, -1, flags, content,
                       h.dst_rn if src_rn is None else src_rn,
                       h.src_rn if dst_rn is None else dst_rn,
                       seq, h.seq, h.originator, h.depth)


def describe(packet, name=None, detail=None, limit=400):
    """One readable line for a packet: header words, the message name when
    known, and the body (text, or ``detail`` when given)."""
    h = packet.header
    t = TYPE_NAMES.get(h.type, str(h.type))
    if h.type == T_CONTROL:
        name = name or CTL_NAMES.get(h.id)
    items = ["seq=%d" % h.seq]
    if h.reply_to:
        items.append("re=%d" % h.reply_to)
    items.append("%s id=%d" % (t, h.id))
    if name:
        items.append(name)
    items.append("flags=0x%x rn=%d->%d orig=0x%08x depth=%d" % (h.flags, h.src_rn, h.dst_rn,
                                                             h.originator, h.depth))
    if h.hdr_len != HEADER_LEN:
        items.append("hdrLen=%d" % h.hdr_len)
    if detail is None:
        if h.type in (T_CONTROL, T_COMMAND, T_TEXT, T_REPLY):
            detail = repr(packet.text())
        else:
            detail = packet.content().hex()
    if len(detail) > limit:
        detail = detail[:limit] + "..."
    return " ".join(items) + " | " + detail
