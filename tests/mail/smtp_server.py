#!/usr/bin/python3
"""A real SMTP server on loopback for the mail tests and the benchmark.

aiosmtpd with AUTH LOGIN required; with --cert and --key, STARTTLS is required before the
login. Prints "PORT <n>" once it listens on 127.0.0.1 and runs until its standard input closes.
With --out, each message is kept as NNN.eml (the bytes received), NNN.json (envelope, login,
whether TLS was on, and the parts as Python's email package decodes them) and NNN.attK (each
attachment's decoded bytes)."""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        n = self.count
        self.count += 1
        if not self.out:
            return "250 OK"
        base = os.path.join(self.out, "%03d" % n)
        raw = envelope.original_content
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain",))
        attachments = []
        for k, part in enumerate(msg.iter_attachments()):
            with open("%s.att%d" % (base, k), "wb") as f:
                # The bytes as sent, text parts (a web card) included.
                f.write(part.get_payload(decode=True))
            attachments.append(part.get_filename())
        info = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": session.ssl is not None,
            "login": session.auth_data,
            "subject": str(msg["subject"]),
            "to": str(msg["to"]),
            "body": body.get_content() if body is not None else None,
            "attachments": attachments,
        }
        tmp = base + ".json.tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(info, f, ensure_ascii=False)
        os.rename(tmp, base + ".json")
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--user", default="sender")
    p.add_argument("--password", default="secret")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--out")
    a = p.parse_args()

    context = None
    if a.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(a.cert, a.key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "LOGIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == a.user.encode() and auth_data.password == a.password.encode())
        # handled=False: aiosmtpd then answers a refusal with 535 itself (by default it would
        # leave the client waiting for an answer that never comes).
        return AuthResult(success=ok, handled=False, auth_data=a.user if ok else None)

    handler = Handler(a.out)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory():
        return SMTP(handler, hostname="velmora-test", tls_context=context, require_starttls=context is not None,
                    auth_required=True, auth_require_tls=context is not None, authenticator=authenticate,
                    data_size_limit=256 * 1024 * 1024)

    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=0))
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)
    loop.run_until_complete(loop.run_in_executor(None, sys.stdin.read))
    server.close()


if __name__ == "__main__":
    main()
