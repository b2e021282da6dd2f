#!/usr/bin/python3
"""A real mail server on 127.0.0.1 for the tests, and the reader that checks what it received.

  serwer_smtp.py serwer KATALOG CERT KLUCZ LOGIN HASLO
      Listens on two free ports: STARTTLS required on the first, TLS from the start on the
      second, AUTH required on both. Prints {"starttls": port, "tls": port} on one line, then
      stores every received message as KATALOG/NNNN.json (envelope and the parsed message)
      before it answers 250.
  serwer_smtp.py rozbierz PLIK
      Prints the parsed form of a stored message file.
"""
import asyncio
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult


def rozbierz(surowe):
    m = email.message_from_bytes(surowe, policy=email.policy.default)
    od = m["From"].addresses[0]
    do = m["To"].addresses[0]
    tekst = m.get_body(("plain",))
    html = m.get_body(("html",))
    return {
        "naglowki": list(m.keys()),
        "od_nazwa": od.display_name,
        "od_adres": od.addr_spec,
        "do_nazwa": do.display_name,
        "do_adres": do.addr_spec,
        "temat": str(m["Subject"]),
        "list_unsubscribe": m.get("List-Unsubscribe"),
        "message_id": m.get("Message-ID"),
        "typ": m.get_content_type(),
        "czesci": [c.get_content_type() for c in m.iter_parts()] if m.is_multipart() else [],
        "tekst": tekst.get_content() if tekst is not None else None,
        "html": html.get_content() if html is not None else None,
        "defekty": [type(d).__name__ for d in m.defects]
        + [type(d).__name__ for c in m.walk() for d in c.defects if c is not m],
    }


class Obsluga:
    def __init__(self, katalog, tls_od_razu, zwloka):
        self.katalog = katalog
        self.tls_od_razu = tls_od_razu
        self.zwloka = zwloka

    async def handle_DATA(self, server, session, envelope):
        rekord = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": self.tls_od_razu or session.ssl is not None,
            "zalogowany": bool(session.authenticated),
        }
        rekord.update(rozbierz(envelope.original_content))
        n = len([p for p in os.listdir(self.katalog) if p.endswith(".json")])
        cel = os.path.join(self.katalog, "%04d.json" % n)
        with open(cel + ".tmp", "w", encoding="utf-8") as f:
            json.dump(rekord, f, ensure_ascii=False)
        os.replace(cel + ".tmp", cel)
        # A slow check after the message is kept: the reply comes late, the mail is in.
        if self.zwloka > 0:
            await asyncio.sleep(self.zwloka)
        return "250 OK"


def serwer(katalog, cert, klucz, login, haslo, zwloka="0"):
    zwloka = float(zwloka)
    # The implicit-TLS listener needs no STARTTLS before AUTH; its warning says otherwise.
    warnings.simplefilter("ignore")
    logging.getLogger("mail.log").setLevel(logging.ERROR)
    kontekst = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    kontekst.load_cert_chain(cert, klucz)

    def sprawdz(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == login.encode() and auth_data.password == haslo.encode()
        return AuthResult(success=ok, handled=False)

    async def glowna():
        petla = asyncio.get_running_loop()
        jawny = await petla.create_server(
            lambda: SMTP(Obsluga(katalog, False, zwloka), hostname="localhost", tls_context=kontekst,
                         require_starttls=True, auth_required=True, auth_require_tls=True,
                         authenticator=sprawdz),
            "127.0.0.1", 0)
        szyfrowany = await petla.create_server(
            lambda: SMTP(Obsluga(katalog, True, zwloka), hostname="localhost", auth_required=True,
                         auth_require_tls=False, authenticator=sprawdz),
            "127.0.0.1", 0, ssl=kontekst)
        porty = {"starttls": jawny.sockets[0].getsockname()[1],
                 "tls": szyfrowany.sockets[0].getsockname()[1]}
        print(json.dumps(porty), flush=True)
        await asyncio.Event().wait()

    asyncio.run(glowna())


if __name__ == "__main__":
    if sys.argv[1] == "serwer":
        serwer(*sys.argv[2:8])
    else:
        with open(sys.argv[2], "rb") as f:
            print(json.dumps(rozbierz(f.read()), ensure_ascii=False))
