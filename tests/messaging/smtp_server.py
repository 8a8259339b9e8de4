#!/usr/bin/python3
"""Loopback SMTP servers for the messaging tests.

Usage: smtp_server.py <outdir> <cert> <key> <wrongcert> <wrongkey> <starttls> <implicit> <plain>
                      <wrongname> <silent> <dropdata> <slowdata> <small> <oldtls>

starttls  : STARTTLS required, AUTH LOGIN after it
implicit  : implicit TLS, AUTH LOGIN
plain     : no TLS at all, AUTH offered in clear (a client must refuse to log in here)
wrongname : implicit TLS with a certificate for another host name
silent    : accepts connections and never answers
dropdata  : answers up to DATA, then closes the connection in the middle of the message
slowdata  : like starttls, but holds its reply to a message's end until <outdir>/release exists
            (it writes <outdir>/<n>.arrived when the message is in)
small     : like starttls, but refuses messages over 2,048 bytes (552)
oldtls    : implicit TLS that offers nothing newer than TLS 1.1

Accepted messages are written to <outdir>/<n>.eml with <n>.json (envelope); every AUTH
attempt appends a line to <outdir>/auth.log. Prints READY when all listeners run.
"""
import asyncio
import json
import os
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

USER = b"ayse"
PASSWORD = b"Gizli-Parola-42"
REFUSED = "red@ornek.com.tr"

# 1.4.3 warns about its own use of login_data at every AUTH.
warnings.filterwarnings("ignore", message="Session.login_data")

outdir = sys.argv[1]
cert, key, wrongcert, wrongkey = sys.argv[2:6]
ports = [int(p) for p in sys.argv[6:15]]
lock = threading.Lock()
counter = [0]


class Handler:
    def __init__(self, name):
        self.name = name

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() == REFUSED:
            return "550 5.1.1 Bu adres yok"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with lock:
            counter[0] += 1
            n = counter[0]
        base = os.path.join(outdir, "%05d" % n)
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w") as f:
            json.dump({"listener": self.name, "mail_from": envelope.mail_from,
                       "rcpt_tos": envelope.rcpt_tos, "tls": encrypted(server, session)}, f)
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted"


class SlowHandler(Handler):
    async def handle_DATA(self, server, session, envelope):
        with lock:
            counter[0] += 1
            n = counter[0]
        open(os.path.join(outdir, "%05d.arrived" % n), "w").close()
        # The whole message is in; the reply waits until the test lets it go (a minute at most).
        for _ in range(1200):
            if os.path.exists(os.path.join(outdir, "release")):
                break
            await asyncio.sleep(0.05)
        return await super().handle_DATA(server, session, envelope)


def encrypted(server, session):
    # 1.4.3 sets session.ssl only after STARTTLS; an implicit-TLS transport says so itself.
    if session.ssl is not None:
        return True
    transport = getattr(server, "transport", None)
    return transport is not None and transport.get_extra_info("ssl_object") is not None


def authenticator(name):
    def check(server, session, envelope, mechanism, auth_data):
        with lock, open(os.path.join(outdir, "auth.log"), "a") as f:
            f.write("%s %s\n" % (name, mechanism))
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login == USER
              and auth_data.password == PASSWORD)
        # handled=False: aiosmtpd then answers 535 itself instead of leaving the client waiting.
        return AuthResult(success=ok, handled=False)
    return check


def tls_context(c, k, newest=None):
    # A generic context: the controller's own start-up check connects through it as a client.
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    ctx.load_cert_chain(c, k)
    if newest is not None:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            ctx.minimum_version = ssl.TLSVersion.TLSv1
            ctx.maximum_version = newest
    return ctx


controllers = [
    Controller(Handler("starttls"), hostname="127.0.0.1", port=ports[0], tls_context=tls_context(cert, key),
               require_starttls=True, authenticator=authenticator("starttls"), auth_required=True),
    Controller(Handler("implicit"), hostname="127.0.0.1", port=ports[1], ssl_context=tls_context(cert, key),
               authenticator=authenticator("implicit"), auth_required=True, auth_require_tls=False),
    Controller(Handler("plain"), hostname="127.0.0.1", port=ports[2],
               authenticator=authenticator("plain"), auth_require_tls=False),
    Controller(Handler("wrongname"), hostname="127.0.0.1", port=ports[3],
               ssl_context=tls_context(wrongcert, wrongkey), authenticator=authenticator("wrongname"),
               auth_required=True, auth_require_tls=False),
    Controller(SlowHandler("slowdata"), hostname="127.0.0.1", port=ports[6], tls_context=tls_context(cert, key),
               require_starttls=True, authenticator=authenticator("slowdata"), auth_required=True),
    Controller(Handler("small"), hostname="127.0.0.1", port=ports[7], tls_context=tls_context(cert, key),
               require_starttls=True, authenticator=authenticator("small"), auth_required=True,
               data_size_limit=2048),
]
for c in controllers:
    c.start()


def oldtls(port):
    # Only the handshake matters here: a client that wants TLS 1.2 or newer never gets further.
    ctx = tls_context(cert, key, ssl.TLSVersion.TLSv1_1)
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    while True:
        conn, _ = s.accept()
        try:
            ctx.wrap_socket(conn, server_side=True).close()
        except (OSError, ssl.SSLError):
            conn.close()


def silent(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    held = []
    while True:
        conn, _ = s.accept()
        held.append(conn)  # kept open, never answered


def dropdata(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", port))
    s.listen(16)
    while True:
        conn, _ = s.accept()
        threading.Thread(target=drop_one, args=(conn,), daemon=True).start()


def drop_one(conn):
    f = conn.makefile("rb")
    conn.sendall(b"220 localhost ESMTP\r\n")
    try:
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line[:4].upper()
            if cmd in (b"EHLO", b"HELO"):
                conn.sendall(b"250-localhost\r\n250 8BITMIME\r\n")
            elif cmd == b"DATA":
                conn.sendall(b"354 go ahead\r\n")
                f.read(64)  # part of the message, then gone
                conn.shutdown(socket.SHUT_RDWR)
                conn.close()
                return
            elif cmd == b"QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                conn.sendall(b"250 OK\r\n")
    except OSError:
        return


threading.Thread(target=silent, args=(ports[4],), daemon=True).start()
threading.Thread(target=dropdata, args=(ports[5],), daemon=True).start()
threading.Thread(target=oldtls, args=(ports[8],), daemon=True).start()
print("READY", flush=True)
try:
    sys.stdin.read()  # ends when the test closes our input
finally:
    for c in controllers:
        c.stop()
