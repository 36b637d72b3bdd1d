#!/usr/bin/python3
"""Stand-in service router for tests (Python standard library only).

It listens on 127.0.0.1 on a port the system chooses, publishes itself in
the registry file, speaks the ServiceRouter protocol (binary bodies, its own
tables in srproto.py) to any number of plugins at once, assigns plugin ids
and routing numbers, forwards packets between plugins, and is driven by a
test over a control channel: JSON lines on standard input (commands) and
JSON lines on standard output (events).  Diagnostics go to standard error.

Command line
    svc_router.py [--tmpdir DIR] [--zone NAME] [--no-registry] [--port N]
                  [--config JSON] [--allow-spawn] [--max-lifetime SECONDS]
                  [--no-stdin]

    --tmpdir        directory of the registry file (default: $TMPDIR, $TMP,
                    $TEMP, then /tmp)
    --zone          registry file "svc_<zone>" instead of "svc"
    --no-registry   write no registry file
    --config        initial configuration (JSON object, keys below)
    --allow-spawn   let RequestPluginLaunch start the argv it names
    --max-lifetime  the router ends by itself after this many seconds
                    (default 600)
    --no-stdin      no control channel (the router runs until its lifetime
                    ends or a plugin sends ShutdownNow)
The router also ends when standard input reaches end of file.

Registry
    "<tmpdir>/svc" (or "svc_<zone>"), exactly the two lines "Port = <port>"
    and "Pid = <pid>".  It is removed when the router ends.  The lock file is
    the registry path with the extension of its last component replaced by
    ".lock" (svc.lock; zone a.b gives svc_a.lock); it holds the owner's pid
    (u32), the length of the disk identifier text with its NUL (u32) and the
    text "Disk<hex of the machine number>"; it is created exclusively, held
    with a flock while owned and removed on release, exactly as the system's
    own lock files, so that the router's lock and a plugin's exclude each
    other.  The router takes it (one attempt) around writing
    the registry at start, and on the "lock" command.  "lock_held" in the
    events below says whether a lock file held by another process exists
    (a plugin holds it from reading the registry until its start-up ends).

Events (standard output, one JSON object per line, key "event")
    listening  {port, pid, registry, lock}                      at start
    connect    {link, peer, outgoing, lock_held}                a new link
    recv       {link, type, name, seq, reply_to, id, flags, src, dst,
                originator, depth, fields, problems, held}      every decoded
               packet addressed to the router (control messages carry
               "text"; type 15 carries "fields")
    send       {link, type, name, seq, ..., fields}             every packet
               the router sends itself (PluginId also carries lock_held)
    forward    {link, to, type, seq, reply_to, id, flags, src, dst,
                originator, depth, text?}                       a packet
               passed on unchanged between plugins
    plugin     {link, plugin_id, pid, lock_held}                a plugin got
               its id (sent after both announcements)
    omitted    {link, name}, delayed {link, name, ms}           shaping
    close      {link, reason}
    error      {text, link?, cmd?}                              protocol
               violations, failed commands
    ok         {cmd, tag?, ...}                                 every command
               that succeeded, with its result
    exit       {reason}                                         last line

Commands (standard input, one JSON object per line, key "cmd"; an optional
"tag" is echoed in the "ok" or "error" answer)
    ping                                 ok
    state                                ok {links, plugins, services, conns,
                                            env, registry}
    config   {key: value, ...}           merge configuration (keys below;
                                         dict values are merged)
    send     {link, msg, fields, flags=2, id, src=1, dst=2, lwf=false}
             send a router-to-plugin message now (no shaping); id defaults
             to the id the plugin announced
    send_raw {link, hex}                 send bytes as they are
    reply    {link, seq, fields, flags=0} answer a held call
    negotiate {link}                     send the router's CTL_MID_NEGOTIATE
    plugin_id {link, value?}             send PluginId now (value defaults
                                         to the link's assigned id)
    flush    {msg?}                      send what "reorder" holds back
    close    {link}                      close a link at once
    write_registry {port?, pid?, omit_port?, omit_pid?}
    remove_registry
    lock     {wait=0}                    take the registry lock
    unlock
    stop                                 end the router

Configuration keys (defaults in brackets)
    negotiate        "after" (answer the plugin's announcement), "first"
                     (announce on connect) or "never" ["after"]
    neg_role         role token of the announcement ["router"]
    neg_flags        flags of the announcement [0]
    neg_id_offset    announced ids are offset + position [0]
    neg_omit         message names left out of the announcement [[]]
    neg_row_flags    {name: flags} overriding the announced row flags [{}]
    neg_tags_drop    field names left out of the router's table [[]]
    neg_tags_add     field names added to the router's table [[]]
    plugin_ids       "auto" or "never" (no PluginId is sent) ["auto"]
    first_plugin_id  [1]
    plugin_id_value  value sent in PluginId instead of the assigned id [null]
    first_rn         first routing number handed out [3]
    rn_block_adjust  RNBlockReservedEvent for RegisterServiceList carries
                     this many more (or fewer) RNs than names [0]
    lwf              write binary bodies with header flag 0x200 [false]
    hold             received message names answered by the test (no
                     automatic handling; calls wait for "reply") [[]]
    drop             {name: count}: omit the next count automatic sends of
                     name (-1: all) [{}]
    delay            {name: ms}: delay automatic sends of name [{}]
    reorder          {name: n}: hold n automatic sends of name, then send
                     them in reverse order [{}]
    ignore_disconnect  RequestServiceRouterDisconnect ignored this many
                     times [0]
    shared_objects   {service: {"path": text, "accepted": bool}} answered as
                     shared-object services [{}]
    env              {name: value} the router's environment for plugins [{}]
    num_persistent, num_total   override NumPersistentServices [null]
    spawn            let RequestPluginLaunch start processes [--allow-spawn]
    launcher         plugin id that receives StartPlugin for launches [null]
    launch_envs      envs list sent with StartPlugin [[]]
    sync_answer      answer a plugin's CTL_MID_SYNC with one [true]

Automatic behaviour (messages from plugins)
    RegisterServiceList -> RNBlockReservedEvent (one new RN per name);
    ReserveRNBlock -> RNBlockReservedEvent; RequestLocation -> LocationEvent;
    RequestServiceConnection -> ConnectionRequestedEvent to the provider, or
    ConnectionReplyEvent (not found / shared object) to the client;
    ConnectionAcceptedEvent -> ConnectionReplyEvent to the client;
    DropServiceConnection -> ConnectionDroppedEvent to the other side;
    RequestValueOfNameOnPlugin -> ForwardedRequestValueOfNameOnPlugin, and
    ValueOfNameOnPluginResponseEvent -> ValueOfNameOnPluginEvent;
    RequestPluginIdForService -> PluginIdForServiceReplyEvent;
    RequestPluginLaunch -> a process, or StartPlugin to the launcher, and
    PluginConnectedEvent once the started plugin sends StartPluginEvent;
    RequestPluginConnect -> a connection to that 127.0.0.1 port and
    PluginConnectedEvent; DumpPluginLog -> RequestLogDump to that plugin;
    the calls GetConnectedPluginInfo, GetEnvironmentVariable and
    NumPersistentServices are answered; RequestServiceRouterDisconnect
    closes the link; ShutdownNow ends the router; the others are recorded.
    A closed link makes the router send ConnectionDroppedEvent to the other
    side of every connection it had.  Packets whose dstRN is not 1 go
    unchanged to the plugin that owns that RN.
"""

import argparse
import fcntl
import heapq
import json
import os
import selectors
import signal
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import srproto  # noqa: E402
import stpwire as w  # noqa: E402

ROUTER_RN = srproto.ROUTER_RN
PLUGIN_RN = srproto.PLUGIN_RN

DEFAULTS = {
    "negotiate": "after", "neg_role": "router", "neg_flags": 0, "neg_id_offset": 0,
    "neg_omit": [], "neg_row_flags": {}, "neg_tags_drop": [], "neg_tags_add": [],
    "plugin_ids": "auto", "first_plugin_id": 1, "plugin_id_value": None, "first_rn": 3,
    "rn_block_adjust": 0, "lwf": False, "hold": [], "drop": {}, "delay": {}, "reorder": {},
    "ignore_disconnect": 0, "shared_objects": {}, "env": {}, "num_persistent": None,
    "num_total": None, "spawn": False, "launcher": None, "launch_envs": [], "sync_answer": True,
}

MAX_RN_BLOCK = 1024


def temp_dir():
    for v in ("TMPDIR", "TMP", "TEMP"):
        d = os.environ.get(v)
        if d:
            return d
    return "/tmp"


def lock_path(path):
    """The lock file of ``path``: the extension of its last component
    replaced by ".lock"."""
    d, base = os.path.split(path)
    if base == "":
        return path[:-1] + "_.lock"
    dot = base.rfind(".")
    if dot >= 0:
        base = base[:dot]
    return os.path.join(d, base + ".lock")


def process_alive(pid):
    if pid <= 0:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return True


def machine_id():
    """The number naming this machine, as the system's lock files write it:
    the first 8 hex digits of /etc/machine-id (or the D-Bus copy), else the
    host identifier."""
    for name in ("/etc/machine-id", "/var/lib/dbus/machine-id"):
        try:
            with open(name) as f:
                v = int(f.read(8), 16)
            if v:
                return v
        except (OSError, ValueError):
            continue
    try:
        import ctypes
        return ctypes.CDLL(None).gethostid() & 0xFFFFFFFF
    except (OSError, AttributeError):
        return 0


def _same_file(path, fd):
    try:
        a, b = os.fstat(fd), os.lstat(path)
    except OSError:
        return False
    return a.st_dev == b.st_dev and a.st_ino == b.st_ino


class LockFile:
    """An exclusive lock file as the system's lock files work, so that the
    router's lock and a plugin's exclude each other: created with O_EXCL,
    held with an exclusive flock while it is owned, content pid / length /
    disk identifier ("Disk" and the machine number in hex), removed on
    release.  A file that someone holds is never broken; a leftover is
    broken when it names this machine and an owner that has ended (under the
    guard lock "<lock>._rlock"), or when it is older than ``stale`` seconds.
    Whoever removes a lock file holds its flock and checks that the path
    still names that file."""

    def __init__(self, path, stale=60):
        self.path = path
        self.stale = stale
        self.fd = None
        self.disk = "Disk%x" % machine_id()

    def _try(self):
        if not self._remove_stale():
            return False
        try:
            fd = os.open(self.path, os.O_CREAT | os.O_EXCL | os.O_RDWR | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            return False
        fcntl.flock(fd, fcntl.LOCK_EX)
        if not _same_file(self.path, fd):
            os.close(fd)
            return False
        text = self.disk.encode() + b"\0"
        os.write(fd, struct.pack("<II", os.getpid(), len(text)) + text)
        self.fd = fd
        return True

    def _remove_stale(self):
        """False when a leftover could not be removed."""
        try:
            fd = os.open(self.path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            return True
        try:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                return True  # its owner holds it
            data = os.read(fd, 4096)
            if len(data) >= 8:
                pid, n = struct.unpack_from("<II", data, 0)
                text = data[8:8 + n].split(b"\0")[0].decode("latin-1")
                if n and text.lower() == self.disk.lower() and not process_alive(pid):
                    guard = LockFile(self.path + "._rlock", stale=-1)
                    if not guard.acquire(0):
                        return True
                    try:
                        again = os.pread(fd, 4, 0)
                        if len(again) == 4 and struct.unpack("<I", again)[0] == pid:
                            return self._unlink_if_same(fd)
                    finally:
                        guard.release()
            age = time.time() - os.fstat(fd).st_mtime
            if self.stale >= 0 and age > self.stale:
                return self._unlink_if_same(fd)
            return True
        finally:
            os.close(fd)

    def _unlink_if_same(self, fd):
        if not _same_file(self.path, fd):
            return True
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        except OSError:
            return False
        return True

    def acquire(self, wait=0.0):
        deadline = time.monotonic() + wait
        while True:
            if self._try():
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.1)

    def release(self):
        if self.fd is not None:
            self._unlink_if_same(self.fd)
            os.close(self.fd)
            self.fd = None


def peer_pid(sock):
    """The pid of the local process at the other end of a loopback TCP
    socket (0 when it cannot be found)."""
    try:
        lport = sock.getsockname()[1]
        rport = sock.getpeername()[1]
        inode = None
        with open("/proc/net/tcp") as f:
            for line in f.read().splitlines()[1:]:
                parts = line.split()
                lp = int(parts[1].split(":")[1], 16)
                rp = int(parts[2].split(":")[1], 16)
                if lp == rport and rp == lport:
                    inode = parts[9]
                    break
        if not inode or inode == "0":
            return 0
        target = "socket:[%s]" % inode
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                for fd in os.listdir("/proc/%s/fd" % pid):
                    if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == target:
                        return int(pid)
            except OSError:
                continue
    except (OSError, ValueError, IndexError):
        pass
    return 0


def exe_of(pid):
    try:
        return os.readlink("/proc/%d/exe" % pid)
    except OSError:
        return None


def _hdr(h):
    return {"seq": h.seq, "reply_to": h.reply_to, "id": h.id, "flags": h.flags, "src": h.src_rn,
            "dst": h.dst_rn, "originator": h.originator, "depth": h.depth}


class Link:
    """One plugin connection."""

    def __init__(self, lid, sock, outgoing=False):
        self.id = lid
        self.sock = sock
        self.outgoing = outgoing
        self.cutter = w.Cutter(16 << 20)
        self.out = bytearray()
        self._seq = 1
        self.neg = None          # the plugin's stpwire.Negotiation
        self.neg_sent = False
        self.plugin = None
        self.held = {}           # seq -> (name, header) of calls the test answers
        self.closed = False
        self.pending_connect = None   # (requesting link id, cookie) of RequestPluginConnect
        self.pid = 0
        self._chain = 0

    def next_seq(self):
        self._seq = (self._seq + 1) & w.M32 or 1
        return self._seq

    def new_chain(self):
        """Originator of a message the router starts: originator id 0 and
        a chain number that skips 0."""
        self._chain = (self._chain + 1) & 0xFFFF or 1
        return self._chain


class Plugin:
    def __init__(self, pid_, link, pid):
        self.id = pid_
        self.link = link
        self.pid = pid
        self.persistent = True
        self.working_dir = None
        self.exec = exe_of(pid) if pid else None


class Router:
    def __init__(self, args):
        self.args = args
        self.cfg = json.loads(json.dumps(DEFAULTS))
        self.cfg["spawn"] = bool(args.allow_spawn)
        if args.config:
            self._merge(json.loads(args.config))
        self.sel = selectors.DefaultSelector()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", args.port))
        self.listener.listen(16)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.sel.register(self.listener, selectors.EVENT_READ, ("listen", None))
        self.links = {}
        self.next_link = 1
        self.plugins = {}
        self.next_plugin = self.cfg["first_plugin_id"]
        self.rn_owner = {}
        self.next_rn = self.cfg["first_rn"]
        self.services = []       # [name, plugin id, rn] in registration order
        self.conns = []          # service connections (dicts)
        self.launches = {}       # router cookie -> (requesting link id, cookie, Popen or None)
        self.next_launch = 1
        self.children = []
        self.timers = []
        self.timer_seq = 0
        self.reorder_buf = {}
        self.lock = None
        self.stopping = None
        self.ctl_buf = b""
        self.registry = None
        if not args.no_registry:
            name = "svc" + ("_" + args.zone if args.zone else "")
            self.registry = os.path.join(args.tmpdir or temp_dir(), name)
            # publish under the registry lock when it is free (one attempt)
            lk = LockFile(lock_path(self.registry))
            locked = lk.acquire(0)
            self.write_registry()
            if locked:
                lk.release()
            else:
                sys.stderr.write("svc_router: registry lock busy; registry written without it\n")
        if not args.no_stdin:
            os.set_blocking(0, False)
            self.sel.register(0, selectors.EVENT_READ, ("stdin", None))
        self.deadline = time.monotonic() + args.max_lifetime
        self.emit("listening", port=self.port, pid=os.getpid(), registry=self.registry,
                  lock=lock_path(self.registry) if self.registry else None)

    # -- output
    def emit(self, event, **kw):
        kw = {"event": event, **kw}
        sys.stdout.write(json.dumps(kw, default=repr) + "\n")
        sys.stdout.flush()

    def error(self, text, **kw):
        self.emit("error", text=text, **kw)

    def _merge(self, upd):
        for k, v in upd.items():
            if k not in DEFAULTS:
                raise ValueError("unknown configuration key %r" % k)
            if isinstance(self.cfg.get(k), dict) and isinstance(v, dict):
                self.cfg[k].update(v)
            else:
                self.cfg[k] = v

    # -- registry and lock
    def write_registry(self, port=None, pid=None, omit_port=False, omit_pid=False):
        lines = []
        if not omit_port:
            lines.append("Port = %d\n" % (self.port if port is None else port))
        if not omit_pid:
            lines.append("Pid = %d\n" % (os.getpid() if pid is None else pid))
        tmp = self.registry + ".tmp%d" % os.getpid()
        with open(tmp, "w") as f:
            f.write("".join(lines))
        os.replace(tmp, self.registry)

    def remove_registry(self):
        if self.registry:
            try:
                os.unlink(self.registry)
            except FileNotFoundError:
                pass

    def lock_held_by_other(self):
        """Whether another process holds the registry lock (a leftover
        file that nobody holds does not count)."""
        if not self.registry:
            return None
        if self.lock is not None:
            return False
        try:
            fd = os.open(lock_path(self.registry), os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            return False
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return False
        except OSError:
            return True
        finally:
            os.close(fd)

    # -- tables
    def router_tags(self):
        tags = [t for t in srproto.FIELD_NAMES if t not in self.cfg["neg_tags_drop"]]
        tags += [t for t in self.cfg["neg_tags_add"] if t not in tags]
        return sorted(tags, key=lambda n: n.encode())

    def announced(self):
        rows = []
        names = [n for n, _, _, _ in srproto.PLUGIN_SEND if n not in self.cfg["neg_omit"]]
        for k, n in enumerate(sorted(names, key=lambda n: n.encode())):
            flags = self.cfg["neg_row_flags"].get(n, srproto.ROUTER_RECV_FLAGS[n])
            rows.append((self.cfg["neg_id_offset"] + k, n, flags))
        return rows

    # -- links
    def add_link(self, sock, outgoing=False):
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        link = Link(self.next_link, sock, outgoing)
        self.next_link += 1
        self.links[link.id] = link
        link.pid = peer_pid(sock)
        self.sel.register(sock, selectors.EVENT_READ, ("link", link))
        try:
            peer = "%s:%d" % sock.getpeername()
        except OSError:
            peer = "?"
        self.emit("connect", link=link.id, peer=peer, outgoing=outgoing, pid=link.pid,
                  lock_held=self.lock_held_by_other())
        if outgoing or self.cfg["negotiate"] == "first":
            self.send_negotiate(link)
        return link

    def _want_write(self, link):
        ev = selectors.EVENT_READ | (selectors.EVENT_WRITE if link.out else 0)
        try:
            self.sel.modify(link.sock, ev, ("link", link))
        except (KeyError, ValueError):
            pass

    def write(self, link, data):
        if link.closed:
            return
        link.out += data
        self.flush_link(link)

    def flush_link(self, link):
        while link.out and not link.closed:
            try:
                n = link.sock.send(link.out)
            except BlockingIOError:
                break
            except OSError as e:
                self.close_link(link, "write failed: %s" % e)
                return
            del link.out[:n]
        if not link.closed:
            self._want_write(link)

    def close_link(self, link, reason):
        if link.closed:
            return
        link.closed = True
        try:
            self.sel.unregister(link.sock)
        except (KeyError, ValueError):
            pass
        try:
            link.sock.close()
        except OSError:
            pass
        self.links.pop(link.id, None)
        self.emit("close", link=link.id, reason=reason)
        for c in list(self.conns):
            if c["client"] == link.id or c["provider"] == link.id:
                self.conns.remove(c)
                if c["state"] != "open":
                    continue
                if c["provider"] != link.id:
                    self._dropped(c["provider"], c["s"], c["c"])
                elif c["client"] != link.id:
                    self._dropped(c["client"], c["c"], c["s"])
        for rn in [rn for rn, owner in self.rn_owner.items() if owner == link.id]:
            del self.rn_owner[rn]
        if link.plugin:
            pid_ = link.plugin.id
            self.services = [s for s in self.services if s[1] != pid_]
            self.plugins.pop(pid_, None)

    def _dropped(self, link_id, service_rn, remote_rn):
        other = self.links.get(link_id)
        if other is not None:
            self.auto_send(other, "ConnectionDroppedEvent",
                           {"serviceRN": service_rn, "remoteRN": remote_rn})

    # -- sending
    def send_negotiate(self, link):
        body = w.negotiate_body(self.cfg["neg_role"], "1", self.cfg["neg_flags"], self.router_tags(),
                                self.announced())
        pkt = w.make_packet(w.T_CONTROL, w.CTL_NEGOTIATE, w.F_ONEWAY, body, ROUTER_RN, PLUGIN_RN,
                            link.next_seq(), 0, link.new_chain(), 1)
        link.neg_sent = True
        self.emit("send", link=link.id, type=w.T_CONTROL, name="CTL_MID_NEGOTIATE", text=w.to_str(body),
                  **_hdr(pkt.header))
        self.write(link, pkt.encode())

    def encode(self, name, fields, lwf, reply=False):
        sc = w.Schema.parse(srproto.SCHEMAS[name])
        bw = w.BinWriter(lwf)
        tags = {n: i for i, n in enumerate(self.router_tags())}
        w.values_to_binary(bw, sc.reply if reply else sc.request, fields or {}, tags)
        return bw.getvalue()

    def send_msg(self, link, name, fields, flags=w.F_ONEWAY, id=None, src=ROUTER_RN, dst=PLUGIN_RN,
                 lwf=None):
        """Send a router-to-plugin message now."""
        if link.closed:
            return
        if name not in srproto.SCHEMAS:
            raise ValueError("unknown message %r" % name)
        if id is None:
            ids = link.neg.ids() if link.neg else {}
            if name not in ids:
                raise ValueError("link %d: the plugin did not announce %s" % (link.id, name))
            id = ids[name][0]
        lwf = self.cfg["lwf"] if lwf is None else lwf
        if lwf:
            flags |= w.F_LOW_WORD_FIRST
        body = self.encode(name, fields, lwf)
        pkt = w.make_packet(w.T_BINARY, id, flags, body, src, dst, link.next_seq(), 0,
                            link.new_chain(), 1)
        extra = {"lock_held": self.lock_held_by_other()} if name == "PluginId" else {}
        self.emit("send", link=link.id, type=w.T_BINARY, name=name, fields=fields, **extra,
                  **_hdr(pkt.header))
        self.write(link, pkt.encode())

    def send_reply(self, link, name, header, fields, flags=0):
        lwf = bool(self.cfg["lwf"])
        if lwf:
            flags |= w.F_LOW_WORD_FIRST
        body = self.encode(name, fields, lwf, reply=True)
        pkt = w.build_reply(header, body, seq=link.next_seq(), flags=flags, src_rn=ROUTER_RN,
                            dst_rn=header.src_rn)
        self.emit("send", link=link.id, type=w.T_REPLY, name="reply to " + name, fields=fields,
                  **_hdr(pkt.header))
        self.write(link, pkt.encode())

    def auto_send(self, link, name, fields, extra_delay=0):
        """An automatic send, subject to the drop / reorder / delay knobs."""
        drop = self.cfg["drop"].get(name, 0)
        if drop:
            if drop > 0:
                self.cfg["drop"][name] = drop - 1
            self.emit("omitted", link=link.id, name=name, fields=fields)
            return
        n = self.cfg["reorder"].get(name, 0)
        if n and n > 1:
            buf = self.reorder_buf.setdefault(name, [])
            buf.append((link.id, fields))
            if len(buf) < n:
                return
            self.flush_reorder(name)
            return
        ms = self.cfg["delay"].get(name, 0) + extra_delay
        if ms > 0:
            self.emit("delayed", link=link.id, name=name, ms=ms)
            lid = link.id
            self.at(ms / 1000.0, lambda: self._send_later(lid, name, fields))
            return
        self._send_safe(link, name, fields)

    def _send_later(self, lid, name, fields):
        link = self.links.get(lid)
        if link is not None:
            self._send_safe(link, name, fields)

    def _send_safe(self, link, name, fields):
        try:
            self.send_msg(link, name, fields)
        except ValueError as e:
            self.error(str(e), link=link.id)

    def flush_reorder(self, name=None):
        for n in ([name] if name else list(self.reorder_buf)):
            buf = self.reorder_buf.pop(n, [])
            for lid, fields in reversed(buf):
                self._send_later(lid, n, fields)

    def at(self, delay, fn):
        self.timer_seq += 1
        heapq.heappush(self.timers, (time.monotonic() + delay, self.timer_seq, fn))

    # -- receiving
    def on_readable(self, link):
        try:
            data = link.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError as e:
            self.close_link(link, "read failed: %s" % e)
            return
        if not data:
            self.close_link(link, "peer closed the connection")
            return
        try:
            packets = link.cutter.feed(data)
        except w.WireError as e:
            self.error("invalid packet: %s" % e, link=link.id)
            self.close_link(link, "invalid packet")
            return
        for pkt in packets:
            if link.closed:
                return
            try:
                self.on_packet(link, pkt)
            except Exception as e:  # a fault of the stand-in itself: report, keep running
                self.error("internal: %s: %s" % (type(e).__name__, e), link=link.id)

    def on_packet(self, link, pkt):
        h = pkt.header
        if h.dst_rn != ROUTER_RN:
            self.forward(link, pkt)
            return
        ev = {"link": link.id, "type": h.type}
        ev.update(_hdr(h))
        problems = []
        if h.src_rn != PLUGIN_RN:
            problems.append("srcRN %d on the router link" % h.src_rn)
        if h.type == w.T_CONTROL:
            text = pkt.text()
            ev.update(name=w.CTL_NAMES.get(h.id, "control %d" % h.id), text=text)
            self.emit("recv", problems=problems, **ev)
            self.on_control(link, pkt)
            return
        if h.type != w.T_BINARY:
            ev.update(text=pkt.text() if h.type in (w.T_REPLY, w.T_COMMAND, w.T_TEXT) else None)
            if h.type not in (w.T_REPLY, w.T_SYNC):
                problems.append("unexpected message type %d on the router link" % h.type)
            self.emit("recv", problems=problems, **ev)
            return
        by_id = {i: n for i, n, _ in self.announced()}
        name = by_id.get(h.id)
        fields = {}
        tagged, probs = w.parse_fields(pkt.packet_bytes(), h.hdr_len, h.hdr_len + h.body_len,
                                       pkt.low_word_first)
        problems += probs
        if not probs:
            c = w.canonical_binary(pkt)
            if c:
                problems.append(c)
        if link.neg is None:
            problems.append("binary message before the plugin's CTL_MID_NEGOTIATE")
        names = link.neg.tags if link.neg else srproto.FIELD_NAMES
        if name is None:
            problems.append("id %d is not in the router's table" % h.id)
        else:
            sc = w.Schema.parse(srproto.SCHEMAS[name])
            fields = w.binary_to_values(sc.request, tagged, names, problems)
            want = srproto.HEADER_FLAGS[name]
            if h.flags & ~w.F_LOW_WORD_FIRST != want:
                problems.append("header flags 0x%x, expected 0x%x" % (h.flags, want))
        held = name in self.cfg["hold"]
        self.emit("recv", name=name, fields=fields, problems=problems, held=held, **ev)
        if name is None:
            return
        if held:
            if h.flags & w.F_CALL:
                link.held[h.seq] = (name, h)
            return
        handler = getattr(self, "on_" + name, None)
        result = handler(link, fields, h) if handler else None
        if name in srproto.CALLS and h.flags & w.F_CALL:
            self.send_reply(link, name, h, result or {})

    def on_control(self, link, pkt):
        h = pkt.header
        if h.id == w.CTL_NEGOTIATE:
            try:
                link.neg = w.parse_negotiate(pkt.text())
            except w.TextSyntaxError as e:
                self.error("negotiation: %s" % e, link=link.id)
                return
            for p in link.neg.problems:
                self.error("negotiation: %s" % p, link=link.id)
            if not link.neg_sent and self.cfg["negotiate"] != "never":
                self.send_negotiate(link)
            if link.plugin is None:
                self.new_plugin(link)
        elif h.id == w.CTL_INTERFACE:
            rows = [(n, srproto.SCHEMAS[n]) for _, n, _ in self.announced()]
            body = w.interface_reply_body(rows)
            rep = w.build_reply(h, body, seq=link.next_seq(), src_rn=ROUTER_RN, dst_rn=h.src_rn)
            self.emit("send", link=link.id, type=w.T_REPLY, name="CTL_MID_INTERFACE reply",
                      **_hdr(rep.header))
            self.write(link, rep.encode())
        elif h.id == w.CTL_SYNC:
            if self.cfg["sync_answer"]:
                pkt = w.make_packet(w.T_CONTROL, w.CTL_SYNC, w.F_ONEWAY, b"", ROUTER_RN, PLUGIN_RN,
                                    link.next_seq(), 0, link.new_chain(), 1)
                self.emit("send", link=link.id, type=w.T_CONTROL, name="CTL_MID_SYNC",
                          **_hdr(pkt.header))
                self.write(link, pkt.encode())

    def new_plugin(self, link):
        pid_ = self.next_plugin
        self.next_plugin += 1
        p = Plugin(pid_, link, link.pid)
        link.plugin = p
        self.plugins[pid_] = p
        self.emit("plugin", link=link.id, plugin_id=pid_, pid=link.pid,
                  lock_held=self.lock_held_by_other())
        if self.cfg["plugin_ids"] == "auto":
            v = self.cfg["plugin_id_value"]
            self.auto_send(link, "PluginId", {"plugin_id": pid_ if v is None else v})
        if link.pending_connect:
            req, cookie = link.pending_connect
            link.pending_connect = None
            other = self.links.get(req)
            if other:
                self.auto_send(other, "PluginConnectedEvent",
                               {"cookie": cookie, "pluginID": pid_, "errors": None})

    def forward(self, link, pkt):
        h = pkt.header
        ev = {"link": link.id, "type": h.type}
        ev.update(_hdr(h))
        if h.type in (w.T_CONTROL, w.T_COMMAND, w.T_TEXT, w.T_REPLY):
            ev["text"] = pkt.text()[:2000]
        owner = self.rn_owner.get(h.dst_rn)
        for c in self.conns:
            if c["direct"] and h.dst_rn in (c["c"], c["s"]):
                self.error("packet for direct connection rn %d crossed the router" % h.dst_rn,
                           link=link.id)
        if h.src_rn not in self.rn_owner or self.rn_owner[h.src_rn] != link.id:
            self.error("link %d sends from rn %d, which it does not own" % (link.id, h.src_rn),
                       link=link.id)
        target = self.links.get(owner) if owner is not None else None
        if target is None:
            self.error("no plugin owns rn %d" % h.dst_rn, link=link.id)
            self.emit("forward", to=None, **ev)
            return
        self.emit("forward", to=target.id, **ev)
        self.write(target, pkt.encode())

    # -- routing numbers and services
    def alloc_rn(self, link):
        rn = self.next_rn
        self.next_rn += 1
        self.rn_owner[rn] = link.id
        return rn

    def find_service(self, name, plugin_id=-1):
        for s in self.services:
            if s[0] == name and (plugin_id == -1 or s[1] == plugin_id):
                return s
        return None

    def plugin_of(self, link):
        return link.plugin.id if link.plugin else -1

    # -- automatic handlers (link, fields, header) -> reply fields for calls
    def on_RegisterServiceList(self, link, f, h):
        names = (f.get("name_list") or {}).get("data") or []
        n = max(0, len(names) + self.cfg["rn_block_adjust"])
        rns = [self.alloc_rn(link) for _ in range(n)]
        for name, rn in zip(names, rns):
            self.services.append([name, self.plugin_of(link), rn])
        self.auto_send(link, "RNBlockReservedEvent", {"rn_list": {"data": rns}})

    def on_ReserveRNBlock(self, link, f, h):
        n = min(max(0, w.s32(f.get("count", 0))), MAX_RN_BLOCK)
        rns = [self.alloc_rn(link) for _ in range(n)]
        self.auto_send(link, "RNBlockReservedEvent", {"rn_list": {"data": rns}})

    def on_ReleaseRN(self, link, f, h):
        rn = f.get("rn")
        if self.rn_owner.get(rn) == link.id:
            del self.rn_owner[rn]
        else:
            self.error("ReleaseRN of rn %r, which link %d does not own" % (rn, link.id), link=link.id)

    def on_RequestLocation(self, link, f, h):
        self.auto_send(link, "LocationEvent", {"hostname": "127.0.0.1", "port": self.port})

    def on_RequestServiceConnection(self, link, f, h):
        name = f.get("serviceName")
        cookie = f.get("client_cookie", 0)
        so = self.cfg["shared_objects"].get(name)
        if so is not None:
            self.auto_send(link, "ConnectionReplyEvent", {
                "serviceName": name, "localRN": 0, "wasFound": 1, "is_shared_object": 1,
                "wasAccepted": 1 if so.get("accepted", True) else 0, "serviceRN": 0,
                "plugin_id": -1, "plugin_pid": 0, "shared_object_name": so.get("path"),
                "client_cookie": cookie, "error_msg": None})
            return
        svc = self.find_service(name, w.s32(f.get("providingPluginID", -1)))
        provider = self.plugins.get(svc[1]) if svc else None
        if provider is None:
            self.auto_send(link, "ConnectionReplyEvent", {
                "serviceName": name, "localRN": 0, "wasFound": 0, "is_shared_object": 0,
                "wasAccepted": 0, "serviceRN": 0, "plugin_id": -1, "plugin_pid": 0,
                "shared_object_name": None, "client_cookie": cookie,
                "error_msg": "Service %s not found." % name})
            return
        c = self.alloc_rn(link)
        direct = bool(f.get("direct_connect"))
        self.conns.append({"name": name, "client": link.id, "provider": provider.link.id, "c": c,
                           "s": svc[2], "cookie": cookie, "direct": direct, "state": "requested"})
        nvp = (f.get("name_value_pairs") or {}).get("data") or []
        self.auto_send(provider.link, "ConnectionRequestedEvent", {
            "requesting_plugin_id": self.plugin_of(link), "requesting_plugin_pid": link.pid,
            "serviceRN": svc[2], "remoteRN": c, "name_value_pairs": {"data": nvp},
            "direct_connect": 1 if direct else 0,
            "direct_connect_port": f.get("direct_connect_port", 0) if direct else 0,
            "direct_connect_addr": "127.0.0.1" if direct else None})

    def on_ConnectionAcceptedEvent(self, link, f, h):
        s, c, accept = f.get("serviceRN"), f.get("remoteRN"), bool(f.get("accept"))
        conn = next((x for x in self.conns if x["provider"] == link.id and x["s"] == s
                     and x["c"] == c and x["state"] == "requested"), None)
        if conn is None:
            self.error("ConnectionAcceptedEvent for no pending request (s %r, c %r)" % (s, c),
                       link=link.id)
            return
        client = self.links.get(conn["client"])
        if accept:
            conn["state"] = "open"
        else:
            self.conns.remove(conn)
        if client is None:
            return
        self.auto_send(client, "ConnectionReplyEvent", {
            "serviceName": conn["name"], "localRN": c, "wasFound": 1, "is_shared_object": 0,
            "wasAccepted": 1 if accept else 0, "serviceRN": s, "plugin_id": self.plugin_of(link),
            "plugin_pid": link.pid, "shared_object_name": None, "client_cookie": conn["cookie"],
            "error_msg": None if accept else "Connection refused by the service."})

    def on_DropServiceConnection(self, link, f, h):
        local, other = f.get("localRN"), f.get("serviceRN")
        for conn in self.conns:
            if conn["state"] != "open":
                continue
            if conn["client"] == link.id and conn["c"] == local and conn["s"] == other:
                self.conns.remove(conn)
                self._dropped(conn["provider"], conn["s"], conn["c"])
                return
            if conn["provider"] == link.id and conn["s"] == local and conn["c"] == other:
                self.conns.remove(conn)
                self._dropped(conn["client"], conn["c"], conn["s"])
                return
        self.error("DropServiceConnection for no open connection (%r, %r)" % (local, other),
                   link=link.id)

    def on_RequestValueOfNameOnPlugin(self, link, f, h):
        target = self.plugins.get(f.get("plugin_id"))
        if target is None:
            self.auto_send(link, "ValueOfNameOnPluginEvent",
                           {"plugin_id": f.get("plugin_id"), "name": f.get("name"), "value": None})
            return
        self.auto_send(target.link, "ForwardedRequestValueOfNameOnPlugin", {
            "requesting_plugin_id": self.plugin_of(link), "my_plugin_id": target.id,
            "name": f.get("name")})

    def on_ValueOfNameOnPluginResponseEvent(self, link, f, h):
        asker = self.plugins.get(f.get("requesting_plugin_id"))
        if asker is None:
            self.error("value response for unknown plugin %r" % f.get("requesting_plugin_id"),
                       link=link.id)
            return
        self.auto_send(asker.link, "ValueOfNameOnPluginEvent", {
            "plugin_id": f.get("plugin_id"), "name": f.get("name"), "value": f.get("value")})

    def on_RequestPluginIdForService(self, link, f, h):
        svc = self.find_service(f.get("serviceName"))
        self.auto_send(link, "PluginIdForServiceReplyEvent", {
            "cookie": f.get("cookie", 0), "service_name": f.get("serviceName"),
            "plugin_id": svc[1] if svc else -1, "found": 1 if svc else 0})

    def on_RequestPluginLaunch(self, link, f, h):
        cookie = f.get("cookie", 0)
        argv = (f.get("argv") or {}).get("data") or []
        mine = self.next_launch
        self.next_launch += 1
        opts = ["-connect_servicerouter", str(self.port), "-sr_client_start_cookie", str(mine)]
        launcher = self.plugins.get(self.cfg["launcher"]) if self.cfg["launcher"] is not None else None
        if launcher is not None:
            self.launches[mine] = (link.id, cookie, None)
            self.auto_send(launcher.link, "StartPlugin", {
                "args": {"data": list(argv) + opts}, "cookie": mine,
                "working_dir": f.get("working_dir"), "envs": {"data": list(self.cfg["launch_envs"])}})
            return
        if not self.cfg["spawn"] or not argv or any(a is None for a in argv):
            self.auto_send(link, "PluginConnectedEvent", {
                "cookie": cookie, "pluginID": -1,
                "errors": "Plugin launching is not enabled in this router." if not self.cfg["spawn"]
                else "Invalid arguments specified when attempting to launch plugin."})
            return
        try:
            proc = subprocess.Popen(list(argv) + opts, cwd=f.get("working_dir") or None,
                                    stdin=subprocess.DEVNULL, stdout=sys.stderr.fileno(),
                                    close_fds=True)
        except OSError as e:
            self.auto_send(link, "PluginConnectedEvent", {
                "cookie": cookie, "pluginID": -1, "errors": "Unable to launch plugin: %s" % e})
            return
        self.children.append(proc)
        self.launches[mine] = (link.id, cookie, proc)
        self.emit("launched", link=link.id, pid=proc.pid, argv=list(argv) + opts, cookie=mine)

    def on_StartPluginEvent(self, link, f, h):
        entry = self.launches.pop(f.get("cookie"), None)
        if entry is None:
            self.error("StartPluginEvent with unknown cookie %r" % f.get("cookie"), link=link.id)
            return
        req, cookie, _ = entry
        asker = self.links.get(req)
        if asker is None:
            return
        ok = bool(f.get("success"))
        self.auto_send(asker, "PluginConnectedEvent", {
            "cookie": cookie, "pluginID": self.plugin_of(link) if ok else -1,
            "errors": None if ok else f.get("error_message")})

    def on_RequestPluginConnect(self, link, f, h):
        host, port, cookie = f.get("host"), f.get("port", 0), f.get("cookie", 0)
        if host not in ("127.0.0.1", "localhost"):
            self.auto_send(link, "PluginConnectedEvent", {
                "cookie": cookie, "pluginID": -1, "errors": "Only 127.0.0.1 is served here."})
            return
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError as e:
            self.auto_send(link, "PluginConnectedEvent", {
                "cookie": cookie, "pluginID": -1,
                "errors": "Unable to connect to plugin at %s:%d: %s" % (host, port, e)})
            return
        new = self.add_link(sock, outgoing=True)
        new.pending_connect = (link.id, cookie)

    def on_DumpPluginLog(self, link, f, h):
        target = self.plugins.get(f.get("plugin_id"))
        if target is None:
            self.error("DumpPluginLog for unknown plugin %r" % f.get("plugin_id"), link=link.id)
            return
        fields = {k: v for k, v in f.items() if k != "plugin_id"}
        self.auto_send(target.link, "RequestLogDump", fields)

    def on_SetWorkingDir(self, link, f, h):
        if link.plugin:
            link.plugin.working_dir = f.get("working_dir")

    def on_PersistentService(self, link, f, h):
        if link.plugin:
            link.plugin.persistent = bool(f.get("persistent"))

    def on_SetEnvironmentVariable(self, link, f, h):
        self.cfg["env"][f.get("variable")] = f.get("value")

    def on_GetEnvironmentVariable(self, link, f, h):
        return {"value": self.cfg["env"].get(f.get("variable"))}

    def on_NumPersistentServices(self, link, f, h):
        np_ = self.cfg["num_persistent"]
        nt = self.cfg["num_total"]
        return {"num_persistent": sum(1 for p in self.plugins.values() if p.persistent)
                if np_ is None else np_, "num_total": len(self.plugins) if nt is None else nt}

    def on_GetConnectedPluginInfo(self, link, f, h):
        data = [{"_persistent": 1 if p.persistent else 0, "_exec": p.exec, "_pid": p.pid,
                 "_pluginID": p.id, "_onSameHostAsCaller": 1} for p in self.plugins.values()]
        return {"plugin_info": {"data": data}}

    def on_RequestServiceRouterDisconnect(self, link, f, h):
        if self.cfg["ignore_disconnect"] > 0:
            self.cfg["ignore_disconnect"] -= 1
            return
        self.flush_link(link)
        self.close_link(link, "RequestServiceRouterDisconnect")

    def on_ShutdownNow(self, link, f, h):
        self.stopping = "ShutdownNow: %s" % f.get("shutdown_message")

    # -- control channel
    def on_stdin(self):
        try:
            data = os.read(0, 65536)
        except BlockingIOError:
            return
        if not data:
            self.stopping = self.stopping or "control channel closed"
            self.sel.unregister(0)
            return
        self.ctl_buf += data
        while b"\n" in self.ctl_buf:
            line, self.ctl_buf = self.ctl_buf.split(b"\n", 1)
            if line.strip():
                self.command(line)

    def command(self, line):
        try:
            cmd = json.loads(line)
            name = cmd.pop("cmd")
        except (ValueError, KeyError, AttributeError) as e:
            self.error("bad command line %r: %s" % (line[:200], e))
            return
        tag = cmd.pop("tag", None)
        fn = getattr(self, "cmd_" + str(name), None)
        extra = {"tag": tag} if tag is not None else {}
        if fn is None:
            self.error("unknown command %r" % name, cmd=name, **extra)
            return
        try:
            result = fn(**cmd) or {}
        except Exception as e:
            self.error("%s: %s" % (type(e).__name__, e), cmd=name, **extra)
            return
        self.emit("ok", cmd=name, **extra, **result)

    def _link(self, link):
        lk = self.links.get(link)
        if lk is None:
            raise ValueError("no link %r" % link)
        return lk

    def cmd_ping(self, **kw):
        return kw

    def cmd_state(self):
        return {"links": sorted(self.links), "plugins": {
            str(p.id): {"link": p.link.id, "pid": p.pid, "persistent": p.persistent,
                        "working_dir": p.working_dir} for p in self.plugins.values()},
            "services": self.services, "conns": self.conns, "env": self.cfg["env"],
            "registry": self.registry, "rn_owner": {str(k): v for k, v in self.rn_owner.items()}}

    def cmd_config(self, **kw):
        self._merge(kw)

    def cmd_send(self, link, msg, fields=None, flags=w.F_ONEWAY, id=None, src=ROUTER_RN,
                 dst=PLUGIN_RN, lwf=None):
        self.send_msg(self._link(link), msg, fields or {}, flags, id, src, dst, lwf)

    def cmd_send_raw(self, link, hex):
        data = bytes.fromhex(hex)
        lk = self._link(link)
        self.emit("send", link=lk.id, raw=hex[:400], bytes=len(data))
        self.write(lk, data)

    def cmd_reply(self, link, seq, fields=None, flags=0):
        lk = self._link(link)
        if seq not in lk.held:
            raise ValueError("no held call with seq %r on link %d" % (seq, link))
        name, h = lk.held.pop(seq)
        self.send_reply(lk, name, h, fields or {}, flags)

    def cmd_negotiate(self, link):
        self.send_negotiate(self._link(link))

    def cmd_plugin_id(self, link, value=None):
        lk = self._link(link)
        if value is None:
            value = lk.plugin.id if lk.plugin else 0
        self.send_msg(lk, "PluginId", {"plugin_id": value})

    def cmd_flush(self, msg=None):
        self.flush_reorder(msg)

    def cmd_close(self, link):
        self.close_link(self._link(link), "closed by command")

    def cmd_write_registry(self, port=None, pid=None, omit_port=False, omit_pid=False):
        if not self.registry:
            raise ValueError("this router has no registry file")
        self.write_registry(port, pid, omit_port, omit_pid)

    def cmd_remove_registry(self):
        self.remove_registry()

    def cmd_lock(self, wait=0):
        if not self.registry:
            raise ValueError("this router has no registry file")
        if self.lock is not None:
            raise ValueError("the lock is already held")
        lk = LockFile(lock_path(self.registry))
        if not lk.acquire(float(wait)):
            raise ValueError("the lock %s is busy" % lk.path)
        self.lock = lk
        return {"lock": lk.path}

    def cmd_unlock(self):
        if self.lock is None:
            raise ValueError("the lock is not held")
        self.lock.release()
        self.lock = None

    def cmd_stop(self):
        self.stopping = "stop command"

    # -- main loop
    def run(self):
        while not self.stopping:
            now = time.monotonic()
            if now >= self.deadline:
                self.stopping = "lifetime ended"
                break
            while self.timers and self.timers[0][0] <= now:
                _, _, fn = heapq.heappop(self.timers)
                fn()
            timeout = min(0.5, self.deadline - now)
            if self.timers:
                timeout = max(0.0, min(timeout, self.timers[0][0] - now))
            for key, ev in self.sel.select(timeout):
                kind, link = key.data
                if kind == "listen":
                    try:
                        sock, _ = self.listener.accept()
                    except BlockingIOError:
                        continue
                    self.add_link(sock)
                elif kind == "stdin":
                    self.on_stdin()
                elif link is not None and not link.closed:
                    if ev & selectors.EVENT_WRITE:
                        self.flush_link(link)
                    if ev & selectors.EVENT_READ and not link.closed:
                        self.on_readable(link)
                if self.stopping:
                    break
            self.reap()
        self.shutdown(self.stopping)

    def reap(self):
        for proc in list(self.children):
            if proc.poll() is not None:
                self.children.remove(proc)
                self.emit("child_exit", pid=proc.pid, code=proc.returncode)
                for k, (req, cookie, p) in list(self.launches.items()):
                    if p is proc:
                        del self.launches[k]
                        asker = self.links.get(req)
                        if asker:
                            self.auto_send(asker, "PluginConnectedEvent", {
                                "cookie": cookie, "pluginID": -1,
                                "errors": "Plugin exited with code %d before connecting."
                                % proc.returncode})

    def shutdown(self, reason):
        for link in list(self.links.values()):
            self.flush_link(link)
            self.close_link(link, "router ends")
        self.remove_registry()
        if self.lock is not None:
            self.lock.release()
        for proc in self.children:
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
        end = time.monotonic() + 2
        for proc in self.children:
            try:
                proc.wait(max(0.0, end - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.listener.close()
        self.emit("exit", reason=reason)


class RouterProcess:
    """Runs this router as a child process and talks to its control channel
    (for Python tests and scripts)::

        with RouterProcess("--tmpdir", d) as r:
            port = r.port
            r.command("config", hold=["NumPersistentServices"])
            ev = r.wait_event(lambda e: e["event"] == "recv" and e["name"] == "PluginId")
    """

    def __init__(self, *args, timeout=10.0, env=None):
        import threading
        self.timeout = timeout
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + list(args),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     text=True, bufsize=1)
        self.events = []
        self._taken = set()
        self._cv = threading.Condition()
        self._tag = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.listening = self.wait_event("listening")
        self.port = self.listening["port"]
        self.pid = self.listening["pid"]
        self.registry = self.listening["registry"]

    def _read(self):
        for line in self.proc.stdout:
            try:
                ev = json.loads(line)
            except ValueError:
                ev = {"event": "garbage", "text": line}
            with self._cv:
                self.events.append(ev)
                self._cv.notify_all()
        with self._cv:
            self.events.append({"event": "eof"})
            self._cv.notify_all()

    def wait_event(self, match, timeout=None):
        """The next event not returned before that ``match`` selects: an
        event name, or a callable taking the event dict."""
        pred = (lambda e: e.get("event") == match) if isinstance(match, str) else match
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        with self._cv:
            while True:
                for k, ev in enumerate(self.events):
                    if k not in self._taken and pred(ev):
                        self._taken.add(k)
                        return ev
                if any(e.get("event") == "eof" for e in self.events) and match != "eof":
                    raise RuntimeError("the router ended while waiting for %r" % (match,))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no router event %r within the timeout" % (match,))
                self._cv.wait(left)

    def recv(self, name, link=None, timeout=None):
        """The next "recv" event for message ``name`` (on ``link``)."""
        return self.wait_event(lambda e: e.get("event") == "recv" and e.get("name") == name
                               and (link is None or e.get("link") == link), timeout)

    def command(self, cmd, timeout=None, **kw):
        """Send a command; returns its "ok" event, raises RuntimeError with
        the router's error text."""
        self._tag += 1
        tag = "t%d" % self._tag
        self.proc.stdin.write(json.dumps(dict(cmd=cmd, tag=tag, **kw)) + "\n")
        self.proc.stdin.flush()
        ev = self.wait_event(lambda e: e.get("tag") == tag and e.get("event") in ("ok", "error"),
                             timeout)
        if ev["event"] == "error":
            raise RuntimeError(ev["text"])
        return ev

    def stop(self, timeout=None):
        """Stop the router and return its exit event."""
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write(json.dumps({"cmd": "stop"}) + "\n")
                self.proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
        try:
            self.proc.wait(self.timeout if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(2)
        try:
            self.proc.stdin.close()
        except (BrokenPipeError, ValueError):
            pass
        self.proc.stdout.close()
        ends = [e for e in self.events if e.get("event") == "exit"]
        return ends[-1] if ends else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main(argv=None):
    ap = argparse.ArgumentParser(description="stand-in service router for tests")
    ap.add_argument("--tmpdir")
    ap.add_argument("--zone")
    ap.add_argument("--no-registry", action="store_true")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--config")
    ap.add_argument("--allow-spawn", action="store_true")
    ap.add_argument("--max-lifetime", type=float, default=600.0)
    ap.add_argument("--no-stdin", action="store_true")
    args = ap.parse_args(argv)
    Router(args).run()


if __name__ == "__main__":
    main()
