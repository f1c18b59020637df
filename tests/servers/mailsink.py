#!/usr/bin/python3
"""Loopback SMTP server for integration tests (Debian python3-aiosmtpd 1.4; run with /usr/bin/python3).

Listeners (all on --host, AUTH required before MAIL on each):
  smtps       implicit TLS, server certificate
  submission  STARTTLS required before anything else, AUTH only after STARTTLS
  notls       plain text, no STARTTLS offered; AUTH is offered anyway so a client that leaks
              credentials in clear text can be caught in the events log
  wronghost   implicit TLS with a certificate for another host name (same CA)

Tables: --creds has "address password" lines, --recipients one accepted address per line
(others get 550 at RCPT). Accepted mail is written to <maildir-root>/<domain>/<user>/Maildir,
the layout Dovecot serves, and an exact copy plus its envelope to --spool (<id>.eml, <id>.json).

Test triggers:
  Subject contains "[reject-data]"  -> 554 at end of DATA
  Subject contains "[tempfail-data]" -> 451 at end of DATA
  recipient local part "tempfail"   -> 450 at RCPT
  recipient local part "policy"     -> 550 5.7.1 at RCPT (refused by policy, not an unknown user)
"""
import argparse
import asyncio
import hmac
import itertools
import json
import logging
import mailbox
import os
import signal
import ssl
import time
import warnings
from email import policy
from email.parser import BytesHeaderParser

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

log = logging.getLogger("mailsink")


def read_table(path):
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            key, _, val = line.partition(" ")
            out[key.lower()] = val.strip()
    return out


class Events:
    """One JSON object per line, flushed at once so a test can read it while the server runs."""

    def __init__(self, path):
        self.f = open(path, "a", encoding="utf-8", buffering=1)

    def __call__(self, listener, event, session=None, tls=None, **fields):
        rec = {"ts": round(time.time(), 3), "listener": listener, "event": event}
        if session is not None:
            rec["peer"] = "%s:%s" % tuple(session.peer[:2]) if session.peer else None
            rec["auth_user"] = auth_user(session)
        if tls is not None:
            rec["tls"] = tls
        rec.update(fields)
        self.f.write(json.dumps(rec, sort_keys=True) + "\n")


def auth_user(session):
    data = getattr(session, "auth_data", None)
    if isinstance(data, LoginPassword):
        return data.login.decode("utf-8", "replace")
    return None


def is_tls(server):
    t = server.transport
    return t is not None and t.get_extra_info("ssl_object") is not None


def subject_of(raw):
    # Raw and decoded forms, so an encoded-word subject still triggers.
    hdr = BytesHeaderParser(policy=policy.compat32).parsebytes(raw).get("Subject", "") or ""
    try:
        dec = str(BytesHeaderParser(policy=policy.default).parsebytes(raw).get("Subject", "") or "")
    except Exception:  # malformed header: the raw form is enough
        dec = ""
    return str(hdr) + "\n" + dec


class Store:
    def __init__(self, maildir_root, spool, recipients):
        self.maildir_root = maildir_root
        self.spool = spool
        self.recipients = recipients
        self.seq = itertools.count(1)

    def deliver(self, listener, server, session, envelope):
        msg_id = "%d.%06d.%d" % (int(time.time()), next(self.seq), os.getpid())
        raw = envelope.original_content
        with open(os.path.join(self.spool, msg_id + ".eml"), "wb") as f:
            f.write(raw)
        stored = b"Return-Path: <" + envelope.mail_from.encode() + b">\r\n" + raw
        files = []
        for rcpt in sorted({r.lower() for r in envelope.rcpt_tos}):
            user, _, domain = rcpt.partition("@")
            md_path = os.path.join(self.maildir_root, domain, user, "Maildir")
            key = mailbox.Maildir(md_path, factory=None, create=True).add(stored)
            files.append(os.path.join(md_path, "new", key))
        meta = {"id": msg_id, "listener": listener, "tls": is_tls(server),
                "auth_user": auth_user(session), "mail_from": envelope.mail_from,
                "rcpt_tos": list(envelope.rcpt_tos), "size": len(raw), "maildir_files": files}
        # Written last and renamed into place: a test that sees <id>.json sees everything.
        tmp = os.path.join(self.spool, "." + msg_id + ".json.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(meta, f, indent=1, sort_keys=True)
        os.rename(tmp, os.path.join(self.spool, msg_id + ".json"))
        return msg_id, files


class Handler:
    def __init__(self, name, store, events):
        self.name = name
        self.store = store
        self.events = events

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        self.events(self.name, "ehlo", session, is_tls(server), helo=hostname)
        return responses

    def handle_STARTTLS(self, server, session, envelope):
        self.events(self.name, "starttls", session, True)
        return True

    async def handle_QUIT(self, server, session, envelope):
        self.events(self.name, "quit", session, is_tls(server))
        return "221 Bye"

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.events(self.name, "mail", session, is_tls(server), address=address)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 2.1.0 Ok"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        addr = address.lower()
        if addr.partition("@")[0] == "tempfail":
            reply = f"450 4.2.1 <{address}>: Recipient address rejected: Mailbox temporarily unavailable"
        elif addr.partition("@")[0] == "policy":
            reply = f"550 5.7.1 <{address}>: Recipient address rejected: Access denied"
        elif addr not in self.store.recipients:
            reply = f"550 5.1.1 <{address}>: Recipient address rejected: User unknown"
        else:
            envelope.rcpt_tos.append(address)
            envelope.rcpt_options.extend(rcpt_options)
            reply = "250 2.1.5 Ok"
        self.events(self.name, "rcpt", session, is_tls(server), address=address, reply=reply[:3])
        return reply

    async def handle_DATA(self, server, session, envelope):
        subject = subject_of(envelope.original_content)
        if "[reject-data]" in subject:
            reply = "554 5.7.1 Message rejected: test trigger [reject-data]"
        elif "[tempfail-data]" in subject:
            reply = "451 4.3.0 Temporary failure: test trigger [tempfail-data]"
        else:
            try:
                msg_id, files = self.store.deliver(self.name, server, session, envelope)
            except OSError as e:
                log.exception("delivery failed")
                self.events(self.name, "data", session, is_tls(server), reply="451", error=str(e))
                return "451 4.3.0 Local delivery failed"
            self.events(self.name, "data", session, is_tls(server), reply="250", id=msg_id,
                        mail_from=envelope.mail_from, rcpt_tos=list(envelope.rcpt_tos), files=files)
            return f"250 2.0.0 Ok: queued as {msg_id}"
        self.events(self.name, "data", session, is_tls(server), reply=reply[:3],
                    mail_from=envelope.mail_from, rcpt_tos=list(envelope.rcpt_tos))
        return reply


def make_authenticator(creds, events):
    def authenticator(server, session, envelope, mechanism, auth_data):
        name = server.event_handler.name
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        user = auth_data.login.decode("utf-8", "replace").lower()
        pw = auth_data.password.decode("utf-8", "replace")
        ok = user in creds and hmac.compare_digest(creds[user].encode(), pw.encode())
        events(name, "auth", session, is_tls(server), mechanism=mechanism, user=user, ok=ok)
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)
    return authenticator


def tls_context(cert, key):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.load_cert_chain(cert, key)
    return ctx


async def main(a):
    ctx = tls_context(a.cert, a.key)
    wrong_ctx = tls_context(a.wrong_cert, a.wrong_key)
    creds = read_table(a.creds)
    store = Store(a.maildir_root, a.spool, set(read_table(a.recipients)))
    events = Events(a.events)
    auth = make_authenticator(creds, events)
    loop = asyncio.get_running_loop()
    common = dict(hostname=a.hostname, authenticator=auth, auth_required=True,
                  enable_SMTPUTF8=True, data_size_limit=a.max_size, loop=loop)

    def factory(name, **kw):
        handler = Handler(name, store, events)
        return lambda: SMTP(handler, **common, **kw)

    # aiosmtpd warns (per connection) when auth_require_tls=False; on implicit TLS that is intended
    # because it only counts STARTTLS as TLS, and on notls it is the point of the listener.
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    logging.getLogger("mail.log").addFilter(lambda r: "auth_require_tls == False" not in r.getMessage())
    servers = []
    for name, port, kw, sslctx in (
            ("smtps", a.smtps_port, dict(auth_require_tls=False), ctx),
            ("submission", a.submission_port,
             dict(tls_context=ctx, require_starttls=True, auth_require_tls=True), None),
            ("notls", a.notls_port, dict(auth_require_tls=False), None),
            ("wronghost", a.wronghost_port, dict(auth_require_tls=False), wrong_ctx)):
        srv = await loop.create_server(factory(name, **kw), host=a.host, port=port, ssl=sslctx)
        servers.append(srv)
        log.info("listening %s on %s:%d", name, a.host, srv.sockets[0].getsockname()[1])

    with open(a.pidfile, "w") as f:
        f.write(f"{os.getpid()}\n")
    if os.geteuid() == 0 and a.uid:
        os.setgroups([])
        os.setgid(a.gid)
        os.setuid(a.uid)
    os.umask(0o022)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    for srv in servers:
        srv.close()
    log.info("stopped")


if __name__ == "__main__":
    # Own session, so the stack can find and stop everything it started (no-op if already leader).
    try:
        os.setsid()
    except OSError:
        pass
    p = argparse.ArgumentParser()
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--hostname", default="localhost")
    for name in ("smtps", "submission", "notls", "wronghost"):
        p.add_argument(f"--{name}-port", type=int, required=True)
    for name in ("cert", "key", "wrong-cert", "wrong-key", "creds", "recipients",
                 "maildir-root", "spool", "events", "pidfile", "log"):
        p.add_argument(f"--{name}", required=True)
    p.add_argument("--uid", type=int, default=5000)
    p.add_argument("--gid", type=int, default=5000)
    p.add_argument("--max-size", type=int, default=25 * 1024 * 1024)
    args = p.parse_args()
    logging.basicConfig(filename=args.log, level=logging.INFO,
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")
    asyncio.run(main(args))
