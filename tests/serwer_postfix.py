"""A mail server of its own for the sending tests: Postfix on 127.0.0.1 with Dovecot checking
the logins against hashed passwords, in a folder of its own, delivering only to a local
mailbox folder and relaying nowhere.

  serwer_postfix.py start FOLDER CERT KEY LOGIN PASSWORD SLEEP
      prints {"port": N, "port_tls": M} (STARTTLS, TLS from the start) once both servers run; exits 77 with the reason when they cannot
  serwer_postfix.py stop FOLDER
  serwer_postfix.py poczta FOLDER ADDRESS   prints the JSON list of the texts delivered to the
      address (anna@klient.pl, kos@klient.pl or jan@firma.pl)
"""
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

DOMENA = "klient.pl"
DOMENA_NADAWCY = "firma.pl"


def pomin(powod):
    print(powod, file=sys.stderr)
    sys.exit(77)


def wolny_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def uruchom(*polecenie, demon=False):
    # A daemon keeps the output it inherits open: it gets none, and its log tells the reason.
    if demon:
        r = subprocess.run(polecenie, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            pomin(" ".join(polecenie) + " failed with " + str(r.returncode))
        return ""
    r = subprocess.run(polecenie, capture_output=True, text=True)
    if r.returncode != 0:
        pomin(" ".join(polecenie) + " failed: " + (r.stderr or r.stdout).strip()[:400])
    return r.stdout


MASTER = """\
{port} inet n - n - - smtpd
{port_tls} inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
pickup    unix n - n 60 1 pickup
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
tlsmgr    unix - - n 1000? 1 tlsmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
smtp      unix - - n - - smtp
relay     unix - - n - - smtp
showq     unix n - n - - showq
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
local     unix - n n - - local
virtual   unix - n n - - virtual
lmtp      unix - - n - - lmtp
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
"""


PROGRAMY = {}


def program(nazwa):
    if nazwa not in PROGRAMY:
        sciezka = shutil.which(nazwa) or shutil.which(nazwa, path="/usr/sbin:/usr/bin")
        if not sciezka:
            pomin(nazwa + " is not installed")
        PROGRAMY[nazwa] = sciezka
    return PROGRAMY[nazwa]


def start(folder, cert, key, login, haslo, sen):
    for nazwa in ("postfix", "postconf", "dovecot", "doveadm"):
        program(nazwa)
    if os.geteuid() != 0:
        pomin("Postfix and Dovecot need root to start their own instances")
    for konto in ("postfix", "dovecot", "dovenull", "nobody"):
        try:
            pwd.getpwnam(konto)
        except KeyError:
            pomin("system account " + konto + " is missing")
    nobody = pwd.getpwnam("nobody")
    os.makedirs(folder, exist_ok=True)
    port = wolny_port()
    port_tls = wolny_port()
    while port_tls == port:
        port_tls = wolny_port()
    konf = os.path.join(folder, "postfix")
    dove = os.path.join(folder, "dovecot")
    poczta = os.path.join(folder, "poczta")
    for f in (konf, dove, poczta):
        os.makedirs(f, exist_ok=True)
    os.chmod(folder, 0o755)
    os.chown(poczta, nobody.pw_uid, nobody.pw_gid)
    os.makedirs(os.path.join(folder, "kolejka"), exist_ok=True)
    dane = os.path.join(folder, "dane")
    os.makedirs(dane, exist_ok=True)
    wlasciciel = pwd.getpwnam("postfix")
    os.chown(dane, wlasciciel.pw_uid, wlasciciel.pw_gid)
    for plik in (cert, key):
        shutil.copy(plik, konf)
    # Dovecot: authentication only, passwords stored hashed, so CRAM-MD5 cannot be checked.
    skrot = uruchom(program("doveadm"), "pw", "-s", "SHA512-CRYPT", "-p", haslo).strip()
    with open(os.path.join(dove, "passwd"), "w") as p:
        p.write(login + ":" + skrot + "\n")
    gniazdo = os.path.join(dove, "auth-postfix")
    with open(os.path.join(dove, "dovecot.conf"), "w") as p:
        p.write(f"""protocols =
base_dir = {dove}/run
state_dir = {dove}/state
log_path = {dove}/dovecot.log
ssl = no
auth_mechanisms = plain login cram-md5
passdb {{
  driver = passwd-file
  args = {dove}/passwd
}}
userdb {{
  driver = static
  args = uid=nobody gid=nogroup home=/nonexistent
}}
service auth {{
  unix_listener {gniazdo} {{
    mode = 0666
  }}
}}
service anvil {{
  chroot =
}}
""")
    uruchom(program("dovecot"), "-c", os.path.join(dove, "dovecot.conf"), demon=True)
    with open(os.path.join(konf, "vmailbox"), "w") as p:
        for adres in ("anna@" + DOMENA, "kos@" + DOMENA, "jan@" + DOMENA_NADAWCY):
            lokalna, domena = adres.split("@")
            p.write(adres + " " + domena + "/" + lokalna + "/\n")
    glowny = {
        "compatibility_level": "3.6",
        "queue_directory": os.path.join(folder, "kolejka"),
        "data_directory": os.path.join(folder, "dane"),
        "mail_owner": "postfix",
        "maillog_file": os.path.join(folder, "maillog"),
        "maillog_file_prefixes": folder,
        "inet_interfaces": "127.0.0.1",
        "inet_protocols": "ipv4",
        "myhostname": "poczta.test",
        "mydestination": "",
        "mynetworks": "",
        "relayhost": "",
        # Nothing leaves this server: whatever is not the local test mailbox bounces.
        "default_transport": "error:no relaying in tests",
        "relay_transport": "error:no relaying in tests",
        "relay_domains": "",
        "virtual_mailbox_domains": DOMENA + " " + DOMENA_NADAWCY,
        "virtual_mailbox_base": poczta,
        "virtual_mailbox_maps": "texthash:" + os.path.join(konf, "vmailbox"),
        "virtual_uid_maps": f"static:{nobody.pw_uid}",
        "virtual_gid_maps": f"static:{nobody.pw_gid}",
        "virtual_minimum_uid": "1",
        "smtpd_tls_cert_file": os.path.join(konf, os.path.basename(cert)),
        "smtpd_tls_key_file": os.path.join(konf, os.path.basename(key)),
        "smtpd_tls_security_level": "may",
        "smtpd_tls_auth_only": "yes",
        "smtpd_sasl_auth_enable": "yes",
        "smtpd_sasl_type": "dovecot",
        "smtpd_sasl_path": gniazdo,
        "smtpd_relay_restrictions": "permit_sasl_authenticated, reject",
        "smtpd_recipient_restrictions": "permit_sasl_authenticated, reject",
        # A slow content check: the reply to the end of the data comes late.
        "smtpd_end_of_data_restrictions": "sleep " + str(sen),
        "smtpd_timeout": "120s",
        "alias_maps": "",
        "alias_database": "",
    }
    with open(os.path.join(konf, "main.cf"), "w") as p:
        for k, v in glowny.items():
            p.write(f"{k} = {v}\n")
    with open(os.path.join(konf, "master.cf"), "w") as p:
        p.write(MASTER.format(port="127.0.0.1:" + str(port),
                              port_tls="127.0.0.1:" + str(port_tls)))
    uruchom(program("postfix"), "-c", konf, "check")
    uruchom(program("postfix"), "-c", konf, "start", demon=True)
    koniec = time.time() + 20
    while time.time() < koniec:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                if s.recv(512).startswith(b"220"):
                    print(json.dumps({"port": port, "port_tls": port_tls}), flush=True)
                    return
        except OSError:
            time.sleep(0.2)
    pomin("Postfix did not answer on 127.0.0.1:" + str(port))


def stop(folder):
    konf = os.path.join(folder, "postfix")
    if os.path.exists(os.path.join(konf, "main.cf")):
        subprocess.run([program("postfix"), "-c", konf, "stop"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    pid = os.path.join(folder, "dovecot", "run", "master.pid")
    if os.path.exists(pid):
        with open(pid) as p:
            numer = int(p.read().strip() or 0)
        if numer > 0:
            os.kill(numer, signal.SIGTERM)
            for _ in range(50):
                try:
                    os.kill(numer, 0)
                except OSError:
                    break
                time.sleep(0.1)


def listy(folder, adres):
    wynik = []
    lokalna, domena = adres.split("@")
    skrzynka = os.path.join(folder, "poczta", domena, lokalna)
    for pod in ("new", "cur"):
        d = os.path.join(skrzynka, pod)
        if os.path.isdir(d):
            for n in sorted(os.listdir(d)):
                with open(os.path.join(d, n), encoding="utf-8", errors="replace") as p:
                    wynik.append(p.read())
    print(json.dumps(wynik))


if __name__ == "__main__":
    if sys.argv[1] == "start":
        try:
            start(*sys.argv[2:7], int(sys.argv[7]))
        except (OSError, subprocess.SubprocessError, ValueError) as e:
            pomin("the mail servers could not be set up: " + repr(e))
    elif sys.argv[1] == "stop":
        stop(sys.argv[2])
    else:
        listy(sys.argv[2], sys.argv[3])
