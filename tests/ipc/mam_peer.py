#!/usr/bin/python3
"""A managed app's side of the IPC service, on python3-thrift.

mam_peer.py GENDIR decode STRUCT HEX      our bytes read by the peer, as JSON
mam_peer.py GENDIR encode STRUCT JSON     the peer's bytes of a record, as hex
mam_peer.py GENDIR client PORT STEPS      the steps (a JSON list) against a
                                          server; one JSON line per step
mam_peer.py GENDIR server PORT LOG SCRIPT a scripted server on 127.0.0.1:PORT
                                          (SCRIPT a JSON object); each call
                                          it gets is a JSON line in LOG

A client's "store-pasteboard" step reads the shared pasteboard of the store
the key exchange named, in the given folder, opened with the key it gave.

Inner records travel as keyed archives (binary property lists written with
plistlib) encrypted by `openssl enc -aes-128-cbc` under the MD5 of the key
text, as the server expects them.
"""
import hashlib
import json
import plistlib
import subprocess
import sys

sys.path.insert(0, sys.argv[1])
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.Thrift import TApplicationException, TMessageType  # noqa: E402
from thrift.transport import TSocket, TTransport  # noqa: E402
from mamidl import MAMIPCService, ttypes  # noqa: E402


def to_json(obj):
    if obj is None:
        return None
    if isinstance(obj, bytes):
        return {"hex": obj.hex()}
    if isinstance(obj, dict):
        return {k: to_json(v) for k, v in obj.items()}
    if isinstance(obj, list):
        return [to_json(v) for v in obj]
    if hasattr(obj, "thrift_spec"):
        return {k: to_json(v) for k, v in obj.__dict__.items() if v is not None}
    return obj


def from_json(cls, fields):
    obj = cls()
    for k, v in fields.items():
        if isinstance(v, dict) and "hex" in v:
            v = bytes.fromhex(v["hex"])
        elif isinstance(v, dict) and "IPCException" in v:
            v = ttypes.IPCException(**v["IPCException"])
        setattr(obj, k, v)
    return obj


# --- keyed archives ------------------------------------------------------------------------------

def archive(classname, fields):
    objects = ["$null"]
    classes = {}

    def push(o):
        objects.append(o)
        return len(objects) - 1

    def cls(name):
        if name not in classes:
            classes[name] = push({"$classname": name, "$classes": [name, "Object"]})
        return classes[name]

    def value(v):
        if v is None:
            return 0
        if isinstance(v, tuple):  # (classname, fields): a nested record
            at = push(None)
            d = {k: plistlib.UID(value(x)) for k, x in v[1].items()}
            d["$class"] = plistlib.UID(cls(v[0]))
            objects[at] = d
            return at
        if isinstance(v, dict):
            at = push(None)
            keys = [plistlib.UID(push(k)) for k in v]
            vals = [plistlib.UID(value(x)) for x in v.values()]
            objects[at] = {"keys": keys, "objects": vals, "$class": plistlib.UID(cls("Dictionary"))}
            return at
        return push(v)

    top = value((classname, fields))
    doc = {"$archiver": "KeyedArchiver", "$version": 100000, "$top": {"root": plistlib.UID(top)},
           "$objects": objects}
    return plistlib.dumps(doc, fmt=plistlib.FMT_BINARY)


def unarchive(data, top="root"):
    doc = plistlib.loads(data)
    objects = doc["$objects"]

    def value(uid):
        if uid == 0:
            return None
        o = objects[uid]
        if isinstance(o, dict) and "$class" in o:
            name = objects[o["$class"].data]["$classname"]
            if name == "Dictionary":
                return {value(k.data): value(v.data) for k, v in zip(o["keys"], o["objects"])}
            if name == "Array":
                return [value(v.data) for v in o["objects"]]
            fields = {k: value(v.data) for k, v in o.items() if k != "$class"}
            return {"$class": name, **fields}
        if isinstance(o, bytes):
            return {"hex": o.hex()}
        return o

    return value(doc["$top"][top].data)


def cipher(data, key, decrypt=False):
    md5 = hashlib.md5(key.encode("utf-8").split(b"\0")[0]).hexdigest()
    args = ["openssl", "enc", "-aes-128-cbc", "-K", md5, "-iv", "0"] + (["-d"] if decrypt else [])
    p = subprocess.run(args, input=data, capture_output=True)
    if p.returncode != 0:
        return None
    return p.stdout


def seal(classname, fields, key):
    return cipher(archive(classname, {k: (tuple(v) if isinstance(v, list) else v) for k, v in fields.items()}), key)


def open_sealed(data, key):
    plain = cipher(data, key, decrypt=True)
    return unarchive(plain) if plain else None


# --- the client ------------------------------------------------------------------------------------

class Connection:
    def __init__(self, port):
        self.transport = TTransport.TBufferedTransport(TSocket.TSocket("127.0.0.1", port))
        self.transport.open()
        self.proto = TBinaryProtocol.TBinaryProtocol(self.transport)
        self.client = MAMIPCService.Client(self.proto)
        self.nonce = None
        self.session_key = None
        self.store = None  # the store and its pasteboard key, from the key exchange
        self.store_key = None

    def raw_call(self, name, args, seq, result_cls):
        self.proto.writeMessageBegin(name, TMessageType.CALL, seq)
        args.write(self.proto)
        self.proto.writeMessageEnd()
        self.transport.flush()
        rname, rtype, rseq = self.proto.readMessageBegin()
        if isinstance(rname, bytes):  # the unversioned form's name comes raw
            rname = rname.decode("utf-8")
        out = {"name": rname, "type": rtype, "seq": rseq}
        if rtype == TMessageType.EXCEPTION:
            x = TApplicationException()
            x.read(self.proto)
            out["exception"] = {"type": x.type, "message": x.message}
        else:
            r = result_cls()
            r.read(self.proto)
            out["success"] = to_json(r.success)
        self.proto.readMessageEnd()
        return out


def pasteboard_file_name(name):
    out = ""
    for i, b in enumerate(name.encode("utf-8")):
        ch = chr(b)
        safe = ch.isascii() and (ch.isalnum() or ch in "_-" or (ch == "." and i > 0))
        out += ch if safe else "%%%02X" % b
    return out + ".pasteboard"


def read_pasteboard_file(data):
    """The items of a named pasteboard's file: a list of {type: bytes}."""
    if len(data) < 18 or data[:4] != b"PVPB" or data[4] != 1:
        raise ValueError("not a pasteboard file")
    # magic, version, flags, change count (8), item count (4)
    at = 18
    count = int.from_bytes(data[14:18], "big")

    def u32():
        nonlocal at
        v = int.from_bytes(data[at:at + 4], "big")
        at += 4
        return v

    def chunk(n):
        nonlocal at
        if at + n > len(data):
            raise ValueError("truncated pasteboard file")
        v = data[at:at + n]
        at += n
        return v

    items = []
    for _ in range(count):
        item = {}
        for _ in range(u32()):
            t = chunk(u32()).decode("utf-8")
            item[t] = chunk(u32())
        items.append(item)
    return items


def read_store_pasteboard(folder, store, key):
    if not store or not key:
        return {"error": "no store key"}
    try:
        with open(folder + "/" + pasteboard_file_name(store), "rb") as f:
            items = read_pasteboard_file(f.read())
    except (OSError, ValueError) as x:
        return {"error": str(x)}
    sealed = [i["OrvSSO"] for i in items if "OrvSSO" in i]
    if not sealed:
        return {"error": "no single-sign-on item"}
    plain = cipher(sealed[0], key, decrypt=True)
    if plain is None:
        return {"error": "the key does not open it"}
    return {"data": unarchive(plain, "OrvSSOData")}


def run_step(conns, cur, step):
    op = step["op"]
    c = conns.get(cur)
    if op == "connect":
        conns[step["id"]] = Connection(step["port"])
        return {"connected": step["id"]}, step["id"]
    if op == "use":
        return {"using": step["id"]}, step["id"]
    if op == "close":
        c.transport.close()
        del conns[cur]
        return {"closed": cur}, cur
    if op == "ping":
        args = MAMIPCService.Ping_args(request=ttypes.PlxIpcPingRequest(appID=step.get("appID")))
        return c.raw_call(step.get("name", "Ping"), args, step.get("seq", 0), MAMIPCService.Ping_result), cur
    if op == "nonce":
        r = c.client.Nonce(ttypes.NonceRequest(appID=""))
        c.nonce = r.nonce
        return {"code": r.result.errorCode, "nonceSet": r.nonce is not None}, cur
    if op == "steal-nonce":  # the nonce of another connection
        c.nonce = conns[step["from"]].nonce
        return {}, cur
    if op == "auth":
        key = step.get("key", "auth-key-" + str(id(c)))
        nonce = c.nonce if step.get("nonce", "current") == "current" else step["nonce"]
        inner = {"nonce": nonce, "secret": step.get("secret"), "secretkey": "", "appID": step.get("appID")}
        env = ttypes.EncryptedBinaryRequest(encryptKey=key, binary_Request=seal("AuthenticateAppRequest", inner, key))
        r = c.client.AuthenticateApp(env)
        out = {"code": r.result.errorCode, "message": r.result.message, "payload": r.binary_Response is not None}
        if r.binary_Response is not None:
            inside = open_sealed(r.binary_Response, key)
            out["inner"] = inside
            if r.result.errorCode == 0:
                c.session_key = inside["sessionKey"]
        return out, cur
    if op == "call":
        key = c.session_key if step.get("key", "session") == "session" else step["key"]
        env = None
        if not step.get("noEnvelope"):
            env = ttypes.EncryptedBinaryRequest(encryptKey=key)
            env.binary_Request = seal(step["class"], step["fields"], key) if "class" in step else b"junk"
        r = getattr(c.client, step["name"])(env)
        out = {"code": r.result.errorCode, "message": r.result.message, "payload": r.binary_Response is not None}
        if r.binary_Response is not None:
            out["inner"] = open_sealed(r.binary_Response, key)
            if step["name"] == "GetInitialKeyExchange" and out["inner"]:
                c.store, c.store_key = out["inner"].get("store"), out["inner"].get("secretKey")
        return out, cur
    if op == "store-pasteboard":  # the store's shared pasteboard, opened with the exchanged key
        return read_store_pasteboard(step["dir"], c.store, c.store_key), cur
    if op == "policies":
        req = ttypes.PoliciesRequest(appID="a") if step.get("request", True) else None
        r = c.client.GetPolicies(req)
        return {"code": r.result.errorCode, "policies": r.policies}, cur
    if op == "enumerate":
        try:
            c.client.EnumerateApps(ttypes.EnumerateAppsRequest(store="s"))
            return {"raised": False}, cur
        except TApplicationException as x:
            return {"raised": True, "type": x.type, "message": x.message}, cur
    if op == "logon":
        try:
            r = c.client.GetLogon(ttypes.PlxIpcLogonRequest(appID="a"))
            return {"ended": False, "code": r.result.errorCode, "message": r.result.message}, cur
        except (TTransport.TTransportException, EOFError):
            return {"ended": True}, cur
    if op == "pasteboard":
        try:
            r = c.client.GetPasteboardData(ttypes.PasteboardRequest(name="general", type="text"))
            return {"ended": False, "code": r.result.errorCode, "data": r.data is not None}, cur
        except (TTransport.TTransportException, EOFError):
            return {"ended": True}, cur
    raise ValueError("unknown step " + op)


# --- the server ------------------------------------------------------------------------------------

class ScriptedHandler:
    """Answers as the script says; every call is noted in the log."""

    def __init__(self, script, log):
        self.script = script
        self.log = log
        self.auth_codes = list(script.get("authCodes", [0]))
        self.rxp_calls = 0

    def note(self, call, **fields):
        with open(self.log, "a") as f:
            f.write(json.dumps(dict(call=call, **fields), sort_keys=True) + "\n")

    @staticmethod
    def ok(code=0):
        return ttypes.IPCException(errorCode=code, message="code %d" % code)

    def sealed(self, request, classname, fields):
        return seal(classname, fields, request.encryptKey)

    def Ping(self, request):
        self.note("Ping", appID=request.appID if request else None)
        return ttypes.PlxIpcPingResponse(result=self.ok(self.script.get("pingCode", 0)))

    def Nonce(self, request):
        self.note("Nonce")
        nonce = None if self.script.get("noNonce") else "N-1"
        return ttypes.NonceResponse(nonce=nonce, result=self.ok(self.script.get("nonceCode", 0)))

    def AuthenticateApp(self, request):
        inner = open_sealed(request.binary_Request, request.encryptKey) or {}
        self.note("AuthenticateApp", secret=inner.get("secret"), appID=inner.get("appID"), nonce=inner.get("nonce"))
        code = self.auth_codes.pop(0) if self.auth_codes else 0
        fields = {} if self.script.get("noSessionKey") else {"sessionKey": "SK-1"}
        return ttypes.EncryptedBinaryResponse(binary_Response=self.sealed(request, "AuthenticateAppResponse", fields),
                                              result=self.ok(code))

    def call(self, name, request, classname, fields, code=0, empty=False):
        key = request.encryptKey if request else None
        inner = open_sealed(request.binary_Request, key) if request and request.binary_Request else {}
        self.note(name, key=key, **{k: v for k, v in (inner or {}).items() if k != "$class"})
        payload = None if empty else seal(classname, fields, key)
        return ttypes.EncryptedBinaryResponse(binary_Response=payload, result=self.ok(code))

    def GetInitialKeyExchange(self, request):
        return self.call("GetInitialKeyExchange", request, "InitialKeyExchangeResponse",
                         {"secretKey": "store-key", "store": "store-1", "requestResult": 0})

    def RefreshPolicies(self, request):
        return self.call("RefreshPolicies", request, "RefreshPoliciesResponse", {"requestResult": 1},
                         empty=self.script.get("refreshEmpty", False))

    def GetStowboxAuthToken(self, request):
        s = self.script.get("saml", {})
        return self.call("GetStowboxAuthToken", request, "StowboxSSOResponse",
                         {"authToken": s.get("token", "T"), "subDomain": "sub", "userName": "u", "usremailID": "e"},
                         code=s.get("code", 0), empty=s.get("empty", False))

    def KQSessionDetails(self, request):
        k = self.script.get("kq", {})
        return self.call("KQSessionDetails", request, "KQSessionDetailResponse",
                         {"baseURLKQEE": "https://gw", "cookiesForKQEEURL": "c=1", "configDataFromKQEE": b"cfg"},
                         code=k.get("code", 0), empty=k.get("empty", False))

    def GetRXPFile(self, request):
        self.rxp_calls += 1
        if self.script.get("failFirstRxp") and self.rxp_calls == 1:
            self.note("GetRXPFile", failed=True)
            raise RuntimeError("the first launch file request fails")
        size = self.script.get("rxpSize")
        text = "a" * size if size else self.script.get("rxp", "[Application]\r\nAddress=h\r\n")
        return self.call("GetRXPFile", request, "GetRXPFileResponse", {"rxpFile": text},
                         code=self.script.get("rxpCode", 0))

    def EnumerateApps(self, request):
        self.note("EnumerateApps")
        if self.script.get("enumerateFails"):
            raise RuntimeError("no enumeration")
        return ttypes.EnumerateAppsResponse(requestResult=2, result=self.ok(self.script.get("enumerateCode", 0)))


def serve(port, log, script):
    from thrift.server import TServer
    handler = ScriptedHandler(script, log)
    processor = MAMIPCService.Processor(handler)
    socket = TSocket.TServerSocket(host="127.0.0.1", port=port)
    server = TServer.TThreadedServer(processor, socket, TTransport.TBufferedTransportFactory(),
                                     TBinaryProtocol.TBinaryProtocolFactory(), daemon=True)
    socket.listen()
    print("serving", flush=True)
    socket.listen = lambda: None  # already listening
    server.serve()


def main():
    mode = sys.argv[2]
    if mode == "decode":
        cls = getattr(ttypes, sys.argv[3])
        obj = cls()
        t = TTransport.TMemoryBuffer(bytes.fromhex(sys.argv[4]))
        obj.read(TBinaryProtocol.TBinaryProtocol(t))
        print(json.dumps(to_json(obj), sort_keys=True))
    elif mode == "encode":
        obj = from_json(getattr(ttypes, sys.argv[3]), json.loads(sys.argv[4]))
        t = TTransport.TMemoryBuffer()
        obj.write(TBinaryProtocol.TBinaryProtocol(t))
        print(t.getvalue().hex())
    elif mode == "client":
        port = int(sys.argv[3])
        conns, cur = {}, "a"
        try:
            conns["a"] = Connection(port)
        except TTransport.TTransportException as x:
            print(json.dumps({"error": "connect", "detail": str(x)}), flush=True)
            return
        for step in json.loads(sys.argv[4]):
            if step["op"] == "connect":
                step.setdefault("port", port)
            try:
                out, cur = run_step(conns, cur, step)
            except (TTransport.TTransportException, EOFError, ConnectionError) as x:
                out = {"error": "transport", "detail": str(x)}
            print(json.dumps(out, sort_keys=True), flush=True)
    elif mode == "server":
        serve(int(sys.argv[3]), sys.argv[4], json.loads(sys.argv[5]))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
