"""SMTP servers for the mailer tests, on free loopback ports (run with Debian's /usr/bin/python3).

Four aiosmtpd servers in one process:
  starttls         STARTTLS required, AUTH required (LOGIN, PLAIN)
  implicit         TLS from the first byte, AUTH required
  plain            no TLS, no AUTH offered
  starttls_noauth  STARTTLS required, no AUTH offered

Every accepted message is written to OUT/<n>-<server>.eml (the bytes as received) with a JSON side file
OUT/<n>-<server>.json (envelope and login). A recipient whose local part begins with "refused" gets 550.
Prints one JSON line {"starttls": port, ...} when all listen; ends when standard input closes.

usage: smtp_fake.py --cert CERT --key KEY --out DIR --user USER --password PASSWORD
"""
import argparse
import asyncio
import itertools
import json
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

counter = itertools.count(1)


class Handler:
    def __init__(self, name, out, offer_auth=True):
        self.name = name
        self.out = out
        self.offer_auth = offer_auth

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if not self.offer_auth:
            responses = [r for r in responses if not r[4:].upper().startswith("AUTH")]
        return responses

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower().startswith("refused"):
            return f"550 5.1.1 <{address}>: Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        n = next(counter)
        base = os.path.join(self.out, f"{n:03d}-{self.name}")
        login = None
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode("utf-8", "replace")
        meta = {
            "server": self.name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": login,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
        }
        with open(base + ".eml.part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w", encoding="utf-8") as f:
            json.dump(meta, f)
        os.replace(base + ".eml.part", base + ".eml")
        return "250 OK"


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if (
            isinstance(auth_data, LoginPassword)
            and auth_data.login == user.encode()
            and auth_data.password == password.encode()
        ):
            return AuthResult(success=True, auth_data=auth_data)
        # handled=False makes aiosmtpd answer 535; the default (True) leaves the client waiting.
        return AuthResult(success=False, handled=False)

    return authenticate


def bound_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    return sock


async def serve(args):
    loop = asyncio.get_running_loop()
    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(args.cert, args.key)
    auth = make_authenticator(args.user, args.password)

    servers = {
        "starttls": (dict(tls_context=tls, require_starttls=True, auth_required=True, authenticator=auth), None, True),
        "implicit": (dict(auth_required=True, auth_require_tls=False, authenticator=auth), tls, True),
        "plain": (dict(), None, False),
        "starttls_noauth": (dict(tls_context=tls, require_starttls=True), None, False),
    }
    ports = {}
    running = []
    for name, (smtp_kwargs, implicit_tls, offer_auth) in servers.items():
        handler = Handler(name, args.out, offer_auth)

        def factory(handler=handler, smtp_kwargs=smtp_kwargs):
            return SMTP(handler, hostname="fake.test", loop=loop, **smtp_kwargs)

        sock = bound_socket()
        ports[name] = sock.getsockname()[1]
        running.append(await loop.create_server(factory, sock=sock, ssl=implicit_tls))

    stop = asyncio.Event()

    def wait_for_stdin():
        sys.stdin.read()
        loop.call_soon_threadsafe(stop.set)

    threading.Thread(target=wait_for_stdin, daemon=True).start()
    print(json.dumps(ports), flush=True)
    await stop.wait()
    for server in running:
        server.close()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cert", "--key", "--out", "--user", "--password"):
        parser.add_argument(option, required=True)
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
