#!/bin/sh
# Sending against Postfix with Dovecot as its login check, both on 127.0.0.1 in a folder of
# their own (tests/serwer_postfix.py). Installs them when missing and this runs as root; exits
# 77 with the reason when they cannot be installed or started.
set -u
binarka=$1
if ! command -v postfix >/dev/null 2>&1 || ! command -v dovecot >/dev/null 2>&1; then
  if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
    echo "Postfix or Dovecot is missing and cannot be installed here (needs root and apt-get)"
    exit 77
  fi
  echo "Instaluję pakiety: postfix dovecot-core"
  # No system mail configuration: the packages must not set up or start a mail server.
  echo "postfix postfix/main_mailer_type select No configuration" | debconf-set-selections
  if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      postfix dovecot-core >/dev/null; then
    echo "Postfix and Dovecot could not be installed"
    exit 77
  fi
fi
folder=$(mktemp -d /tmp/valmo-postfix-XXXXXX)
chmod 755 "$folder"
zrodla=$(dirname "$0")
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$folder/klucz.pem" -out "$folder/certyfikat.pem" >/dev/null 2>&1 || {
  echo "openssl could not make a certificate"; rm -rf "$folder"; exit 77; }
koniec() {
  python3 "$zrodla/serwer_postfix.py" stop "$folder/serwery"
  rm -rf "$folder"
}
trap koniec EXIT
# Stopped from outside (a time-out, Ctrl-C): the servers go with the test.
trap 'exit 1' HUP INT TERM
# Postfix holds the reply to the end of the data 6 s; the test shortens the sender's wait to 2 s.
if ! info=$(python3 "$zrodla/serwer_postfix.py" start "$folder/serwery" "$folder/certyfikat.pem" \
    "$folder/klucz.pem" jan@firma.pl Tajne-Haslo-42 6); then
  exit 77
fi
VALMO_POSTFIX="$info" VALMO_POSTFIX_FOLDER="$folder" "$binarka"
